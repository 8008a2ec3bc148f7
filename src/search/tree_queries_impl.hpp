// Definitions of the operations of tree_queries.hpp, instantiated once per
// tree kind (vptree/queries.cpp, covertree/queries.cpp).
#pragma once

#include <span>

#include "search/covertree/knn.hpp"
#include "search/point_distance.hpp"
#include "search/tree_queries.hpp"
#include "search/vptree/knn.hpp"

namespace vesk::search {

// The kNN and range searches of one tree for one query.
// `scratch` is kept across the queries of a run of rows; the vantage-point
// tree needs none.
template <class T, class Dist>
NeighborList<T> tree_knn(const VpTreeNodes<T>& tree, const Dist& dist, uint64_t k, CoverScratch<T>&) {
    // The vantage-point search needs no scratch and ignores it.
    return vp_tree_knn(tree, dist, k);
}
template <class T, class Dist>
NeighborList<T> tree_knn(const CoverTreeNodes<T>& tree, const Dist& dist, uint64_t k, CoverScratch<T>& scratch) {
    // The cover tree search reuses the caller's scratch, so one scratch serves many queries
    // without new buffers.
    return cover_tree_knn(tree, dist, k, scratch);
}
// The first k pairs of tree_knn's list, with what each tree needs for that
// (index_aid, computed once per batch).
template <class T>
std::vector<uint32_t> index_aid(const VpTreeNodes<T>& tree) { return vp_tree_min_below(tree); }
template <class T>
CoverIndexOrder index_aid(const CoverTreeNodes<T>& tree) { return cover_index_order(tree); }
template <class T, class Dist>
NeighborList<T> tree_knn_top(const VpTreeNodes<T>& tree, const Dist& dist, uint64_t k, const std::vector<uint32_t>& aid,
                             CoverScratch<T>&) {
    // aid comes from vp_tree_min_below of this same tree: one entry per position, read as the
    // smallest point number of the subtree starting there.
    return vp_tree_knn_top(tree, dist, k, aid.data());
}
template <class T, class Dist>
NeighborList<T> tree_knn_top(const CoverTreeNodes<T>& tree, const Dist& dist, uint64_t k, const CoverIndexOrder& aid,
                             CoverScratch<T>& scratch) {
    return cover_tree_knn_top(tree, dist, k, aid, scratch);
}

template <class T, class Dist>
NeighborList<T> tree_range(const VpTreeNodes<T>& tree, const Dist& dist, T radius, CoverScratch<T>&) {
    // Hits come back sorted by distance alone, equal distances in search order.
    return vp_tree_range_sorted(tree, dist, radius);
}
template <class T, class Dist>
NeighborList<T> tree_range(const CoverTreeNodes<T>& tree, const Dist& dist, T radius, CoverScratch<T>& scratch) {
    return cover_tree_range(tree, dist, radius, scratch);
}

template <class T, class Tree>
KnnTable<T> tree_knn_rows(const Tree& tree, const MatrixView<T>& data, const DistanceMetric<T>& metric,
                          const MatrixView<T>& query, uint64_t k, bool exclude_self) {
    // Each tree search asks for k_query points from search_size; knn_query_rows still receives the
    // caller's k and exclude_self.
    const uint64_t k_query = search_size(k, exclude_self);
    // Built once per call and shared read-only by every query closure below, instead of once per
    // query.
    const auto aid = index_aid(tree);
    // The lambda is generic in m, so each search is instantiated for the metric type
    // with_inline_metric passes in.
    return with_inline_metric(metric, [&](const auto& m) {
        return knn_query_rows<T>(query, k, exclude_self, [&] {
            // The factory makes a fresh closure per call, each owning its own scratch through the
            // init-capture. mutable lets that scratch change across the closure's queries. The row
            // number argument goes unused.
            return [&, scratch = CoverScratch<T>()](size_t, std::span<const T> q) mutable {
                // point_distance pairs the query vector q with the data rows under m.
                return tree_knn_top(tree, point_distance(q, data, m), k_query, aid, scratch);
            };
        });
    });
}

template <class T, class Tree>
std::vector<NeighborList<T>> tree_range_rows(const Tree& tree, const MatrixView<T>& data,
                                             const DistanceMetric<T>& metric, const MatrixView<T>& query, T radius,
                                             bool exclude_self) {
    return with_inline_metric(metric, [&](const auto& m) {
        // The same factory pattern as the kNN pass, one scratch per closure; the per-query hits
        // are left as tree_range returns them.
        return radius_query_rows<T>(query, exclude_self, [&] {
            return [&, scratch = CoverScratch<T>()](size_t, std::span<const T> q) mutable {
                return tree_range(tree, point_distance(q, data, m), radius, scratch);
            };
        });
    });
}

template <class T, class Tree>
NeighborLists<T> tree_neighbour_lists(const Tree& tree, const MatrixView<T>& data, const DistanceMetric<T>& metric,
                                      uint64_t k) {
    return with_inline_metric(metric, [&](const auto& m) {
        // Each row is its own query, with a scratch supplied per call by
        // precompute_neighbour_lists. The full tree_knn list is used, so points tied with the k-th
        // distance are kept. k is taken as given; tree_build clamps it to the row count
        // beforehand.
        return precompute_neighbour_lists<T, CoverScratch<T>>(data.rows, k, [&](size_t i, CoverScratch<T>& scratch) {
            return tree_knn(tree, point_distance(std::span<const T>(data.row(i), data.cols), data, m), k, scratch);
        });
    });
}

}  // namespace vesk::search

// Expanded once per element type and tree kind. Its parameter lists must match the declarations in
// tree_queries.hpp, or the explicit instantiation names no template.
#define VESK_TREE_QUERIES(T, Tree)                                                                               \
    template KnnTable<T> tree_knn_rows<T, Tree>(const Tree&, const MatrixView<T>&, const DistanceMetric<T>&,    \
                                                const MatrixView<T>&, uint64_t, bool);                          \
    template std::vector<NeighborList<T>> tree_range_rows<T, Tree>(const Tree&, const MatrixView<T>&,           \
                                                                   const DistanceMetric<T>&, const MatrixView<T>&, T, \
                                                                   bool);                                       \
    template NeighborLists<T> tree_neighbour_lists<T, Tree>(const Tree&, const MatrixView<T>&,                  \
                                                            const DistanceMetric<T>&, uint64_t);
