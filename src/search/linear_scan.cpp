/*
 * Runs the linear scan over a whole query matrix and builds the stored neighbour lists of a build,
 * then instantiates these for float and double only. The kNN pass gives each query row to
 * linear_scan_knn_top, which keeps just the first pairs and drops ties. The range pass gives each
 * row to linear_scan_range. The list build runs linear_scan_knn from each data row, so its lists
 * keep every pair tied with the k-th.
 */
#include "search/linear_scan.hpp"

namespace vesk::search {

template <class T>
KnnTable<T> linear_scan_knn_rows(const MatrixView<T>& data, size_t rows, const DistanceMetric<T>& metric,
                                 const MatrixView<T>& query, uint64_t k, bool exclude_self) {
    // Computed once, outside the per-row callable; the table pass still receives k and
    // exclude_self itself.
    const uint64_t k_query = search_size(k, exclude_self);
    return knn_query_rows<T>(query, k, exclude_self, [&] {
        return [&](size_t, std::span<const T> q) { return linear_scan_knn_top(data, rows, metric, q, k_query); };
    });
}

template <class T>
std::vector<NeighborList<T>> linear_scan_range_rows(const MatrixView<T>& data, size_t rows,
                                                    const DistanceMetric<T>& metric, const MatrixView<T>& query,
                                                    T radius, bool exclude_self) {
    return radius_query_rows<T>(query, exclude_self, [&] {
        return [&](size_t, std::span<const T> q) { return linear_scan_range(data, rows, metric, q, radius); };
    });
}

template <class T>
NeighborLists<T> linear_scan_neighbour_lists(const MatrixView<T>& data, const DistanceMetric<T>& metric, uint64_t k) {
    return precompute_neighbour_lists<T>(data.rows, k, [&](size_t i) {
        // Each data row is also its own query, so it is a candidate in its own list.
        return linear_scan_knn(data, data.rows, metric, std::span<const T>(data.row(i), data.cols), k);
    });
}

// Explicit instantiations, so callers in other files can link these templates for these two types.
#define VESK_LINEAR_SCAN(T)                                                                                       \
    template KnnTable<T> linear_scan_knn_rows<T>(const MatrixView<T>&, size_t, const DistanceMetric<T>&,          \
                                                 const MatrixView<T>&, uint64_t, bool);                           \
    template std::vector<NeighborList<T>> linear_scan_range_rows<T>(const MatrixView<T>&, size_t,                 \
                                                                    const DistanceMetric<T>&, const MatrixView<T>&, \
                                                                    T, bool);                                     \
    template NeighborLists<T> linear_scan_neighbour_lists<T>(const MatrixView<T>&, const DistanceMetric<T>&, uint64_t);
VESK_LINEAR_SCAN(float)
VESK_LINEAR_SCAN(double)
#undef VESK_LINEAR_SCAN

}  // namespace vesk::search
