// The fourteen HDBSCAN functions (seven builders, each _f32 and _f64). One
// frame converts (data, min_points, [slack,] distance[, index]) in that
// order, parses the distance, checks the index against the data, and runs
// the core distances and the builder on a worker thread; the record moves
// into an HdbscanHierarchyF32 / HdbscanHierarchyF64 object.
#include <Python.h>

#include <cstdint>
#include <optional>

#include "binding/args.hpp"
#include "binding/functions.hpp"
#include "binding/interruptible.hpp"
#include "binding/numpy.hpp"
#include "cluster/hdbscan/builders.hpp"
#include "distance_arg.hpp"
#include "hdbscan_hierarchy.hpp"
#include "hierarchical.hpp"
#include "hierarchical_entry.hpp"
#include "search_index_arg.hpp"

namespace vesk::py {
namespace {

using hierarchical::RawInput;

// (data, min_points, distance): Prim and SLINK.
template <class T, auto Build>
PyObject* dense_hdbscan(const Args& a) {
    const ArrayView<T> array = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    const uint64_t min_points = a.convert(1, to_u64);
    a.convert(2, to_str);
    const DistanceMetric<T>& metric = distance_from_name<T>(a[2]);
    Matrix<T> storage;
    const RawInput<T> input{contiguous_rows(array, storage), &metric};
    return wrap_record(hdbscan_hierarchy_class<T>(),
                       run_interruptible_keeping_faults([&] { return Build(input, min_points); }));
}

// (data, min_points, [slack,] *, distance, index): the searcher builders.
// The core distances need a kNN-capable index; a builder that makes a
// searcher (every one for two points or more, `OnePointSearcher` also for
// one) needs a vantage-point or cover tree built with `distance`.
template <class T, auto Build, bool Slack, bool OnePointSearcher>
PyObject* search_hdbscan(const Args& a) {
    const ArrayView<T> array = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    const uint64_t min_points = a.convert(1, to_u64);
    const uint64_t slack = Slack ? a.convert(2, to_u64) : 0;
    const size_t at = Slack ? 3 : 2;
    a.convert(at, to_str);
    const IndexArgument index = index_argument(a, at + 1);
    const DistanceMetric<T>& metric = distance_from_name<T>(a[at]);
    check_search_index<T>(*index.index, IndexUse::knn);
    check_index_shape<T>(*index.index, array.view);
    if (array.view.rows >= 2 || OnePointSearcher)
        check_hierarchy_index<T>(*index.index, array.view, IndexUse::priority, metric.kind());
    Matrix<T> storage;
    const RawInput<T> input{contiguous_rows(array, storage), &metric};
    return wrap_record(hdbscan_hierarchy_class<T>(), run_interruptible_keeping_faults([&] {
                           return Build(*index.index, input, min_points, slack);
                       }));
}

}  // namespace
}  // namespace vesk::py

#define VESK_DENSE_HDBSCAN(name)                                                                \
    VESK_FUNCTION(name##_f32, (&::vesk::py::dense_hdbscan<float, &::vesk::hdbscan::name<float>>)) \
    VESK_FUNCTION(name##_f64, (&::vesk::py::dense_hdbscan<double, &::vesk::hdbscan::name<double>>))
#define VESK_SEARCH_HDBSCAN(name, slack, one_point_searcher)                                               \
    VESK_FUNCTION(name##_f32, (&::vesk::py::search_hdbscan<float, &::vesk::hdbscan::name<float>, slack,    \
                                                           one_point_searcher>))                           \
    VESK_FUNCTION(name##_f64, (&::vesk::py::search_hdbscan<double, &::vesk::hdbscan::name<double>, slack, \
                                                           one_point_searcher>))

VESK_DENSE_HDBSCAN(hdbscan_prim)
VESK_DENSE_HDBSCAN(slink_hdbscan)
VESK_SEARCH_HDBSCAN(boruvka_searchers_hdbscan, false, false)
VESK_SEARCH_HDBSCAN(heap_of_searchers_hdbscan, false, true)
VESK_SEARCH_HDBSCAN(restarting_search_hdbscan, false, true)
VESK_SEARCH_HDBSCAN(buffered_search_hdbscan, true, false)
VESK_SEARCH_HDBSCAN(lazy_buffered_search_hdbscan, true, false)
