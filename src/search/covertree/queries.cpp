#include <span>

#include "search/point_distance.hpp"
#include "search/tree_queries.hpp"
#include "search/covertree/knn.hpp"

namespace vesk::search {

template <class T>
KnnTable<T> cover_tree_knn_rows(const CoverTreeNodes<T>& tree, const MatrixView<T>& data, const DistanceMetric<T>& metric,
                             const MatrixView<T>& query, uint64_t k, bool exclude_self) {
    const uint64_t k_query = search_size(k, exclude_self);
    return with_inline_metric(metric, [&](const auto& m) {
        return knn_query_rows<T>(query, k, exclude_self, [&] {
            return [&](size_t, std::span<const T> q) { return cover_tree_knn(tree, point_distance(q, data, m), k_query); };
        });
    });
}

template <class T>
std::vector<NeighborList<T>> cover_tree_range_rows(const CoverTreeNodes<T>& tree, const MatrixView<T>& data,
                                                const DistanceMetric<T>& metric, const MatrixView<T>& query, T radius,
                                                bool exclude_self) {
    return with_inline_metric(metric, [&](const auto& m) {
        return radius_query_rows<T>(query, exclude_self, [&] {
            return [&](size_t, std::span<const T> q) {
                return cover_tree_range(tree, point_distance(q, data, m), radius);
            };
        });
    });
}

template <class T>
NeighborLists<T> cover_tree_neighbour_lists(const CoverTreeNodes<T>& tree, const MatrixView<T>& data,
                                         const DistanceMetric<T>& metric, uint64_t k) {
    return with_inline_metric(metric, [&](const auto& m) {
        return precompute_neighbour_lists<T>(data.rows, k, [&](size_t i) {
            return cover_tree_knn(tree, point_distance(std::span<const T>(data.row(i), data.cols), data, m), k);
        });
    });
}

#define VESK_COVER_QUERIES(T)                                                                                          \
    template KnnTable<T> cover_tree_knn_rows<T>(const CoverTreeNodes<T>&, const MatrixView<T>&, const DistanceMetric<T>&, \
                                             const MatrixView<T>&, uint64_t, bool);                                 \
    template std::vector<NeighborList<T>> cover_tree_range_rows<T>(const CoverTreeNodes<T>&, const MatrixView<T>&,        \
                                                                const DistanceMetric<T>&, const MatrixView<T>&, T,  \
                                                                bool);                                              \
    template NeighborLists<T> cover_tree_neighbour_lists<T>(const CoverTreeNodes<T>&, const MatrixView<T>&,              \
                                                         const DistanceMetric<T>&, uint64_t);
VESK_COVER_QUERIES(float)
VESK_COVER_QUERIES(double)
#undef VESK_COVER_QUERIES

}  // namespace vesk::search
