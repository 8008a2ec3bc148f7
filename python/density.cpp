// The range-query clusterings dbscan, parallel_dbscan and optics (each
// _f32 and _f64): one frame converts (data, eps, min_points, distance,
// *, index) in that order, parses the distance, checks the index against
// the distance and the data's shape, and runs the clustering on a worker
// thread.
#include <Python.h>

#include <cstdint>
#include <utility>

#include "binding/args.hpp"
#include "binding/classes.hpp"
#include "binding/functions.hpp"
#include "binding/interruptible.hpp"
#include "binding/numpy.hpp"
#include "cluster/dbscan.hpp"
#include "cluster/optics.hpp"
#include "cluster/parallel_dbscan.hpp"
#include "distance_arg.hpp"
#include "optics_result.hpp"
#include "search_index_arg.hpp"

namespace vesk::py {
namespace {

using search::SearchContext;
using search::SearchIndex;

// The rows as the searches read them: d adjacent elements from each row's
// first one, row after row by the row stride. An array whose elements
// within a row are not adjacent is copied to row-major order.
template <class T>
MatrixView<T> searchable_rows(const ArrayView<T>& data, Matrix<T>& storage) {
    if (data.aligned && (data.view.col_stride == 1 || data.view.cols <= 1)) return data.view;
    return row_major(data, storage);
}

// Runs run(index, context, eps, min_points) -> R on a worker thread and
// returns its value; `eps` is rounded to T before the run checks it.
template <class T, class Run>
auto range_clustering(const Args& a, Run&& run) {
    const ArrayView<T> data = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    const double eps = a.convert(1, to_f64);
    const uint64_t min_points = a.convert(2, to_u64);
    a.convert(3, to_str);
    auto* index = a.convert(4, [](PyObject* o) { return instance_of<SearchIndex>(o, search_index_class()); });
    const SharedBorrow borrow(index->borrow_count);
    const DistanceMetric<T>& metric = distance_from_name<T>(a[3]);

    check_search_index<T>(index->record, IndexUse::range, metric.kind());
    check_index_shape<T>(index->record, data.view);
    const T eps_t = static_cast<T>(eps);
    Matrix<T> storage;  // a copy of rows in another layout is made on the worker
    return run_interruptible([&] {
        const SearchContext<T> context{searchable_rows(data, storage), &metric};
        return run(index->record, context, eps_t, min_points);
    });
}

PyObject* labels_to_numpy(std::vector<int64_t>&& labels) {
    const auto n = static_cast<intptr_t>(labels.size());
    return to_numpy(std::move(labels), {n});
}

template <class T>
PyObject* dbscan(const Args& a) {
    return labels_to_numpy(range_clustering<T>(a, &run_dbscan<T>));
}

template <class T>
PyObject* parallel_dbscan(const Args& a) {
    return labels_to_numpy(range_clustering<T>(a, &run_parallel_dbscan<T>));
}

template <class T>
PyObject* optics(const Args& a) {
    return wrap_record(optics_result_class<T>(), range_clustering<T>(a, &run_optics<T>));
}

}  // namespace
}  // namespace vesk::py

VESK_FUNCTION(dbscan_f32, &vesk::py::dbscan<float>)
VESK_FUNCTION(dbscan_f64, &vesk::py::dbscan<double>)
VESK_FUNCTION(parallel_dbscan_f32, &vesk::py::parallel_dbscan<float>)
VESK_FUNCTION(parallel_dbscan_f64, &vesk::py::parallel_dbscan<double>)
VESK_FUNCTION(optics_f32, &vesk::py::optics<float>)
VESK_FUNCTION(optics_f64, &vesk::py::optics<double>)
