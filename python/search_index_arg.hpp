// SearchIndex arguments of the algorithm functions, checked before any work
// starts: an index the algorithm's searches cannot serve (a plain linear
// scan, which keeps no rows; the other element type; a k-d tree or a linear
// scan where a priority search is needed; a tree built with another
// distance) is refused here with ValueError or TypeError, instead of
// failing on a worker thread.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "api/distance.hpp"
#include "api/matrix.hpp"
#include "binding/args.hpp"
#include "binding/classes.hpp"
#include "binding/error.hpp"
#include "search/index.hpp"

namespace vesk::py {

// The class object of SearchIndex.
ClassObject& search_index_class();

// What the algorithm will ask of the index.
enum class IndexUse {
    knn,                 // search_knn
    range,               // search_range
    priority,            // metric_priority_searcher
    euclidean_priority,  // euclidean_priority_searcher
};

// Refuses an index that `use` cannot serve for element type T:
// - the other element type: TypeError "search_knn called with f64 variant
//   on f32 impl" (search_range, priority_searcher for the other uses);
// - a plain linear scan: ValueError "LinearScan SearchIndex cannot be used
//   for outlier/HDBSCAN kNN; use VPTree or CoverTree" (range search);
// - for the priority uses, any linear scan or k-d tree: ValueError;
// - a vantage-point or cover tree built with another distance than
//   `distance` (when given; the Euclidean form always needs euclidean):
//   ValueError.
// "(rows, cols)".
std::string shape_text(size_t rows, size_t cols);

template <class T>
void check_search_index(const search::SearchIndex& index, IndexUse use, std::optional<Distance> distance = std::nullopt);

// ValueError unless `data` has the shape (rows, cols) of the build data.
template <class T>
void check_build_shape(const MatrixView<T>& data, size_t rows, size_t cols) {
    if (data.rows != rows || data.cols != cols)
        throw_value_error("data has shape " + shape_text(data.rows, data.cols) +
                          " but the index was built on data of shape " + shape_text(rows, cols));
}

// ValueError unless a query's distance is the one a tree was built with.
void check_build_metric(Distance built, Distance asked);

// check_build_shape against whatever build data the index keeps: the k-d
// tree its copy, the vantage-point and cover trees the build's shape, the
// linear scan with lists its kept array (as many rows as it scans); a
// plain linear scan keeps none.
template <class T>
void check_index_shape(const search::SearchIndex& index, const MatrixView<T>& data);

}  // namespace vesk::py
