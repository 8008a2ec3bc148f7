// The linear scan: every data row is a candidate, offered in increasing row
// order. Metric: compute(span a, span b) of T, the query first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "api/distance.hpp"
#include "api/matrix.hpp"
#include "search/knn_heap.hpp"
#include "search/knn_top.hpp"
#include "search/neighbor_order.hpp"
#include "search/precompute.hpp"
#include "search/query_rows.hpp"

namespace vesk::search {

// The k nearest of rows 0 .. rows-1 of `data` with every row tied with the
// k-th distance, in neighbour order.
template <class T, class Metric>
NeighborList<T> linear_scan_knn(const MatrixView<T>& data, size_t rows, const Metric& metric, std::span<const T> query,
                                uint64_t k) {
    if (k == 0 || rows == 0) return {};
    require(rows <= data.rows, "assertion failed: index < dim");
    KnnHeap<T> heap(k, rows);
    for (size_t i = 0; i < rows; ++i) heap.push(i, metric.compute(query, std::span<const T>(data.row(i), data.cols)));
    return std::move(heap).into_sorted();
}

// The first k pairs of linear_scan_knn's list. The rows come in increasing
// index, so once the k-th pair is at the metric's least distance the rest
// cannot enter.
template <class T, class Metric>
NeighborList<T> linear_scan_knn_top(const MatrixView<T>& data, size_t rows, const Metric& metric,
                                    std::span<const T> query, uint64_t k) {
    if (k == 0 || rows == 0) return {};
    require(rows <= data.rows, "assertion failed: index < dim");
    KnnTop<T> top(k, rows, least_distance<T>(metric.kind()));
    for (size_t i = 0; i < rows && !top.closed_above(i); ++i)
        top.push(i, metric.compute(query, std::span<const T>(data.row(i), data.cols)));
    return std::move(top).into_sorted();
}

// Every one of rows 0 .. rows-1 within `radius` (NaN is never a hit), in
// neighbour order.
template <class T, class Metric>
void linear_scan_range_collect(const MatrixView<T>& data, size_t rows, const Metric& metric, std::span<const T> query,
                               T radius, NeighborList<T>& hits) {
    require(rows <= data.rows, "assertion failed: index < dim");
    for (size_t i = 0; i < rows; ++i) {
        const T d = metric.compute(query, std::span<const T>(data.row(i), data.cols));
        if (d <= radius) hits.push_back({d, i});
    }
}

template <class T, class Metric>
NeighborList<T> linear_scan_range(const MatrixView<T>& data, size_t rows, const Metric& metric, std::span<const T> query,
                                  T radius) {
    NeighborList<T> hits;
    linear_scan_range_collect(data, rows, metric, query, radius, hits);
    sort_neighbours(hits);
    return hits;
}

// The batch passes of the SearchIndex methods over rows 0 .. rows-1 of
// `data` (row-major), and the precomputed lists of a build.
template <class T>
KnnTable<T> linear_scan_knn_rows(const MatrixView<T>& data, size_t rows, const DistanceMetric<T>& metric,
                                 const MatrixView<T>& query, uint64_t k, bool exclude_self);

template <class T>
std::vector<NeighborList<T>> linear_scan_range_rows(const MatrixView<T>& data, size_t rows,
                                                    const DistanceMetric<T>& metric, const MatrixView<T>& query,
                                                    T radius, bool exclude_self);

template <class T>
NeighborLists<T> linear_scan_neighbour_lists(const MatrixView<T>& data, const DistanceMetric<T>& metric, uint64_t k);

}  // namespace vesk::search
