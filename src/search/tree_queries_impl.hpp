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
template <class T, class Dist>
NeighborList<T> tree_knn(const VpTreeNodes<T>& tree, const Dist& dist, uint64_t k) { return vp_tree_knn(tree, dist, k); }
template <class T, class Dist>
NeighborList<T> tree_knn(const CoverTreeNodes<T>& tree, const Dist& dist, uint64_t k) { return cover_tree_knn(tree, dist, k); }
// The first k pairs of tree_knn's list, with what each tree needs for that
// (index_aid, computed once per batch).
template <class T>
std::vector<uint32_t> index_aid(const VpTreeNodes<T>& tree) { return vp_tree_min_below(tree); }
template <class T>
CoverIndexOrder index_aid(const CoverTreeNodes<T>& tree) { return cover_index_order(tree); }
template <class T, class Dist>
NeighborList<T> tree_knn_top(const VpTreeNodes<T>& tree, const Dist& dist, uint64_t k, const std::vector<uint32_t>& aid) {
    return vp_tree_knn_top(tree, dist, k, aid.data());
}
template <class T, class Dist>
NeighborList<T> tree_knn_top(const CoverTreeNodes<T>& tree, const Dist& dist, uint64_t k, const CoverIndexOrder& aid) {
    return cover_tree_knn_top(tree, dist, k, aid);
}

template <class T, class Dist>
NeighborList<T> tree_range(const VpTreeNodes<T>& tree, const Dist& dist, T radius) {
    return vp_tree_range_sorted(tree, dist, radius);
}
template <class T, class Dist>
NeighborList<T> tree_range(const CoverTreeNodes<T>& tree, const Dist& dist, T radius) {
    return cover_tree_range(tree, dist, radius);
}

template <class T, class Tree>
KnnTable<T> tree_knn_rows(const Tree& tree, const MatrixView<T>& data, const DistanceMetric<T>& metric,
                          const MatrixView<T>& query, uint64_t k, bool exclude_self) {
    const uint64_t k_query = search_size(k, exclude_self);
    const auto aid = index_aid(tree);
    return with_inline_metric(metric, [&](const auto& m) {
        return knn_query_rows<T>(query, k, exclude_self, [&] {
            return [&](size_t, std::span<const T> q) {
                return tree_knn_top(tree, point_distance(q, data, m), k_query, aid);
            };
        });
    });
}

template <class T, class Tree>
std::vector<NeighborList<T>> tree_range_rows(const Tree& tree, const MatrixView<T>& data,
                                             const DistanceMetric<T>& metric, const MatrixView<T>& query, T radius,
                                             bool exclude_self) {
    return with_inline_metric(metric, [&](const auto& m) {
        return radius_query_rows<T>(query, exclude_self, [&] {
            return [&](size_t, std::span<const T> q) { return tree_range(tree, point_distance(q, data, m), radius); };
        });
    });
}

template <class T, class Tree>
NeighborLists<T> tree_neighbour_lists(const Tree& tree, const MatrixView<T>& data, const DistanceMetric<T>& metric,
                                      uint64_t k) {
    return with_inline_metric(metric, [&](const auto& m) {
        return precompute_neighbour_lists<T>(data.rows, k, [&](size_t i) {
            return tree_knn(tree, point_distance(std::span<const T>(data.row(i), data.cols), data, m), k);
        });
    });
}

}  // namespace vesk::search

#define VESK_TREE_QUERIES(T, Tree)                                                                               \
    template KnnTable<T> tree_knn_rows<T, Tree>(const Tree&, const MatrixView<T>&, const DistanceMetric<T>&,    \
                                                const MatrixView<T>&, uint64_t, bool);                          \
    template std::vector<NeighborList<T>> tree_range_rows<T, Tree>(const Tree&, const MatrixView<T>&,           \
                                                                   const DistanceMetric<T>&, const MatrixView<T>&, T, \
                                                                   bool);                                       \
    template NeighborLists<T> tree_neighbour_lists<T, Tree>(const Tree&, const MatrixView<T>&,                  \
                                                            const DistanceMetric<T>&, uint64_t);
