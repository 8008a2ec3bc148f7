// The internal cluster-validity measures: silhouettes, centroid-based
// indices, spread statistics, pair-ranking indices, DBCV and neighbour
// consistency. They compute on the calling thread, keeping the interpreter
// lock; the ones whose cost can grow with the square of the points or
// groups run on the pool in blocks and check for signals between blocks,
// so Ctrl-C stops them.
#include <Python.h>

#include "binding/functions.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "evaluation/cluster/internal/measures.hpp"
#include "evaluation_internal_args.hpp"

namespace vesk::py {
namespace {

// A new dict filled with (key, new reference) pairs in order.
Ref new_dict(std::initializer_list<std::pair<const char*, PyObject*>> items) {
    Ref dict(check_new(PyDict_New()));
    std::vector<Ref> values;
    for (const auto& [key, value] : items) values.emplace_back(value);
    for (const auto& [key, value] : items)
        if (PyDict_SetItemString(dict.get(), key, value) < 0) null_object_fault();
    return dict;
}

PyObject* py_float(double v) { return check_new(PyFloat_FromDouble(v)); }

PyObject* vector_array(std::vector<double>&& values) {
    const auto n = static_cast<intptr_t>(values.size());
    return to_numpy(std::move(values), {n});
}

const auto poll = [] { poll_signals(); };

PyObject* silhouette_dict(eval::SilhouetteResult&& r) {
    PyObject* mean = py_float(r.mean);
    PyObject* stddev = py_float(r.stddev);
    PyObject* values = vector_array(std::move(r.values));
    return new_dict({{"mean", mean}, {"stddev", stddev}, {"values", values}}).release();
}

bool penalize_argument(const Args& a) { return a[4] ? a.convert(4, to_bool) : false; }

PyObject* silhouette_score_body(const Args& a) {
    const InternalArguments args = convert_internal_arguments(a);
    const bool penalize = penalize_argument(a);
    const InternalInput in = internal_input(args);
    return silhouette_dict(eval::silhouette_score(in.rows, in.group(), in.handling, penalize, poll));
}

PyObject* simplified_silhouette_score_body(const Args& a) {
    const InternalArguments args = convert_internal_arguments(a);
    const bool penalize = penalize_argument(a);
    const InternalInput in = internal_input(args);
    return silhouette_dict(eval::simplified_silhouette_score(in.rows, in.group(), in.handling, penalize, poll));
}

PyObject* davies_bouldin_body(const Args& a) {
    const InternalArguments args = convert_internal_arguments(a);
    const double p = a[4] ? a.convert(4, to_f64) : 1.0;
    const InternalInput in = internal_input(args);
    return py_float(eval::davies_bouldin(in.rows, in.group(), in.handling, p, poll));
}

PyObject* variance_ratio_body(const Args& a) {
    const InternalArguments args = convert_internal_arguments(a);
    const bool penalize = penalize_argument(a);
    const InternalInput in = internal_input(args);
    return py_float(eval::variance_ratio(in.rows, in.group(), in.handling, penalize));
}

PyObject* pbm_body(const Args& a) {
    const InternalInput in = internal_input(convert_internal_arguments(a));
    return py_float(eval::pbm(in.rows, in.group(), in.handling, poll));
}

PyObject* squared_error_stats_body(const Args& a) {
    const InternalInput in = internal_input(convert_internal_arguments(a));
    const eval::SquaredErrorStats s = eval::squared_error_stats(in.rows, in.group(), in.handling);
    PyObject* mean = py_float(s.mean);
    PyObject* sum_of_squares = py_float(s.sum_of_squares);
    PyObject* rmsd = py_float(s.rmsd);
    return new_dict({{"mean", mean}, {"sum_of_squares", sum_of_squares}, {"rmsd", rmsd}}).release();
}

PyObject* cluster_radius_stats_body(const Args& a) {
    const InternalInput in = internal_input(convert_internal_arguments(a));
    const eval::RadiusStats s = eval::cluster_radius_stats(in.rows, in.group(), in.handling);
    PyObject* weighted = py_float(s.weighted);
    PyObject* unweighted = py_float(s.unweighted);
    return new_dict({{"weighted", weighted}, {"unweighted", unweighted}}).release();
}

PyObject* c_index_score_body(const Args& a) {
    const InternalInput in = internal_input(convert_internal_arguments(a));
    return py_float(eval::c_index_score(in.rows, in.group(), in.handling, poll));
}

PyObject* concordance_body(const Args& a) {
    const InternalInput in = internal_input(convert_internal_arguments(a));
    const eval::Concordance c = eval::concordance(in.rows, in.group(), in.handling, poll);
    PyObject* gamma = py_float(c.gamma);
    PyObject* tau = py_float(c.tau);
    return new_dict({{"gamma", gamma}, {"tau", tau}}).release();
}

PyObject* dbcv_score_body(const Args& a) {
    const InternalArguments args = convert_arrays(a);
    const std::optional<int64_t> noise_label = a.given(2) ? std::optional(a.convert(2, to_i64)) : std::nullopt;
    Matrix<double> storage;
    const eval::Rows rows = rows_of(args.data, storage);
    std::vector<int64_t> label_storage;
    const std::span<const int64_t> labels = labels_of(args.labels, label_storage);
    require_one_label_per_row(rows, labels);
    return py_float(eval::dbcv_score(rows, labels, noise_label, poll));
}

PyObject* neighbor_consistency_body(const Args& a) {
    const InternalArguments args = convert_arrays(a);
    const uint64_t k = a.convert(2, to_u64);
    Matrix<double> storage;
    const eval::Rows rows = rows_of(args.data, storage);
    std::vector<int64_t> label_storage;
    const std::span<const int64_t> labels = labels_of(args.labels, label_storage);
    require_one_label_per_row(rows, labels);
    eval::NeighborConsistency r = eval::neighbor_consistency(rows, labels, k, poll);
    PyObject* average = py_float(r.average);
    PyObject* full = py_float(r.full);
    PyObject* per_average = vector_array(std::move(r.per_element_average));
    PyObject* per_full = vector_array(std::move(r.per_element_full));
    return new_dict({{"average", average},
                     {"full", full},
                     {"per_element_average", per_average},
                     {"per_element_full", per_full}})
        .release();
}

}  // namespace
}  // namespace vesk::py

VESK_FUNCTION(simplified_silhouette_score, &vesk::py::simplified_silhouette_score_body)
VESK_FUNCTION(silhouette_score, &vesk::py::silhouette_score_body)
VESK_FUNCTION(davies_bouldin, &vesk::py::davies_bouldin_body)
VESK_FUNCTION(variance_ratio, &vesk::py::variance_ratio_body)
VESK_FUNCTION(squared_error_stats, &vesk::py::squared_error_stats_body)
VESK_FUNCTION(c_index_score, &vesk::py::c_index_score_body)
VESK_FUNCTION(concordance, &vesk::py::concordance_body)
VESK_FUNCTION(cluster_radius_stats, &vesk::py::cluster_radius_stats_body)
VESK_FUNCTION(neighbor_consistency, &vesk::py::neighbor_consistency_body)
VESK_FUNCTION(pbm, &vesk::py::pbm_body)
VESK_FUNCTION(dbcv_score, &vesk::py::dbcv_score_body)
