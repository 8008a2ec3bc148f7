#include "search/kdtree/queries.hpp"

#include <span>

#include "search/kdtree/inline_metric.hpp"
#include "search/kdtree/knn.hpp"
#include "search/kdtree/range.hpp"

namespace vesk::search {

template <class T>
KnnTable<T> kd_tree_knn_rows(const KdTreeNodes<T>& tree, const MatrixView<T>& data, const SurrogateMetric<T>& metric,
                             const MatrixView<T>& query, uint64_t k, bool exclude_self) {
    const uint64_t k_query = search_size(k, exclude_self);
    return with_inline_surrogate(metric, [&](const auto& m) {
        return knn_query_rows<T>(query, k, exclude_self, [&] {
            return [&, offsets = std::vector<T>()](size_t, std::span<const T> q) mutable {
                return kd_tree_knn(tree, data, m, q, k_query, offsets);
            };
        });
    });
}

template <class T>
std::vector<NeighborList<T>> kd_tree_range_rows(const KdTreeNodes<T>& tree, const MatrixView<T>& data,
                                                const SurrogateMetric<T>& metric, const MatrixView<T>& query, T radius,
                                                bool exclude_self) {
    return with_inline_surrogate(metric, [&](const auto& m) {
        return radius_query_rows<T>(query, exclude_self, [&] {
            return [&, offsets = std::vector<T>()](size_t, std::span<const T> q) mutable {
                return kd_tree_range(tree, data, m, q, radius, offsets);
            };
        });
    });
}

template <class T>
NeighborLists<T> kd_tree_neighbour_lists(const KdTreeNodes<T>& tree, const MatrixView<T>& data,
                                         const SurrogateMetric<T>& metric, uint64_t k) {
    return with_inline_surrogate(metric, [&](const auto& m) {
        return precompute_neighbour_lists<T>(data.rows, k, [&](size_t i) {
            thread_local std::vector<T> offsets;
            return kd_tree_knn(tree, data, m, std::span<const T>(data.row(i), data.cols), k, offsets);
        });
    });
}

#define VESK_KD_QUERIES(T)                                                                                           \
    template KnnTable<T> kd_tree_knn_rows<T>(const KdTreeNodes<T>&, const MatrixView<T>&, const SurrogateMetric<T>&, \
                                             const MatrixView<T>&, uint64_t, bool);                                  \
    template std::vector<NeighborList<T>> kd_tree_range_rows<T>(const KdTreeNodes<T>&, const MatrixView<T>&,         \
                                                                const SurrogateMetric<T>&, const MatrixView<T>&, T,  \
                                                                bool);                                               \
    template NeighborLists<T> kd_tree_neighbour_lists<T>(const KdTreeNodes<T>&, const MatrixView<T>&,                \
                                                         const SurrogateMetric<T>&, uint64_t);
VESK_KD_QUERIES(float)
VESK_KD_QUERIES(double)
#undef VESK_KD_QUERIES

}  // namespace vesk::search
