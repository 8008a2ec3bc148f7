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
#include "evaluation_args.hpp"
#include "evaluation_internal_args.hpp"

namespace vesk::py {
namespace {

// Every measure that yields one number returns it through this conversion, so a failed allocation
// is handled in one place.
PyObject* py_float(double v) { return check_new(PyFloat_FromDouble(v)); }

// The length is read before the vector is handed to to_numpy, and it becomes the only dimension of
// the array, so the result is always 1-D.
PyObject* vector_array(std::vector<double>&& values) {
    const auto n = static_cast<intptr_t>(values.size());
    return to_numpy(std::move(values), {n});
}

// This one callback is shared by every measure that takes one. poll_signals throws when a signal
// handler raised, and that exception ends the measure between two of its blocks. variance_ratio,
// squared_error_stats and cluster_radius_stats get no callback.
const auto poll = [] { poll_signals(); };

// The result is a dict with "mean" and "stddev" as floats and "values" as a 1-D array built from
// the result's values vector.
PyObject* silhouette_dict(eval::SilhouetteResult&& r) {
    ResultDict d;
    d.set("mean", r.mean);
    d.set("stddev", r.stddev);
    d.set_object("values", vector_array(std::move(r.values)));
    return d.release();
}

// Argument 4 is optional and defaults to false; when it is given, it goes through to_bool.
bool penalize_argument(const Args& a) { return a[4] ? a.convert(4, to_bool) : false; }

// The arguments and the extra flag are converted before internal_input runs. A wrong argument is
// therefore reported before any copy of the rows, which on a large array can take seconds.
PyObject* silhouette_score_body(const Args& a) {
    const InternalArguments args = convert_internal_arguments(a);
    const bool penalize = penalize_argument(a);
    const InternalInput in = internal_input(args);
    // in.group() builds the grouping from the labels, the noise label and the handling when it is
    // called, so every measure sees the same grouping rules.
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
    // Argument 4 is the exponent p and defaults to 1.0 when absent. It is converted before the
    // rows are copied, as in the other bodies.
    const double p = a[4] ? a.convert(4, to_f64) : 1.0;
    const InternalInput in = internal_input(args);
    return py_float(eval::davies_bouldin(in.rows, in.group(), in.handling, p, poll));
}

PyObject* variance_ratio_body(const Args& a) {
    const InternalArguments args = convert_internal_arguments(a);
    const bool penalize = penalize_argument(a);
    const InternalInput in = internal_input(args);
    // This measure is called without the polling callback, so it makes no check for signals.
    return py_float(eval::variance_ratio(in.rows, in.group(), in.handling, penalize));
}

PyObject* pbm_body(const Args& a) {
    const InternalInput in = internal_input(convert_internal_arguments(a));
    // There is no extra argument here, so the conversion and the input preparation can be chained
    // in one expression.
    return py_float(eval::pbm(in.rows, in.group(), in.handling, poll));
}

PyObject* squared_error_stats_body(const Args& a) {
    const InternalInput in = internal_input(convert_internal_arguments(a));
    using R = eval::SquaredErrorStats;
    // ResultDict::of reads each listed member of the result struct and stores it under its key.
    // Adding a field to the dict only needs another pair in this list.
    return ResultDict::of(eval::squared_error_stats(in.rows, in.group(), in.handling),
                          {{"mean", &R::mean}, {"sum_of_squares", &R::sum_of_squares}, {"rmsd", &R::rmsd}});
}

PyObject* cluster_radius_stats_body(const Args& a) {
    const InternalInput in = internal_input(convert_internal_arguments(a));
    using R = eval::RadiusStats;
    return ResultDict::of(eval::cluster_radius_stats(in.rows, in.group(), in.handling),
                          {{"weighted", &R::weighted}, {"unweighted", &R::unweighted}});
}

PyObject* c_index_score_body(const Args& a) {
    const InternalInput in = internal_input(convert_internal_arguments(a));
    return py_float(eval::c_index_score(in.rows, in.group(), in.handling, poll));
}

PyObject* concordance_body(const Args& a) {
    const InternalInput in = internal_input(convert_internal_arguments(a));
    using R = eval::Concordance;
    return ResultDict::of(eval::concordance(in.rows, in.group(), in.handling, poll),
                          {{"gamma", &R::gamma}, {"tau", &R::tau}});
}

PyObject* dbcv_score_body(const Args& a) {
    // Only the two arrays go through the shared conversion. Argument 2 is read here as the noise
    // label and passed straight to dbcv_score, not through a grouping, and no noise_handling
    // argument exists.
    const InternalArguments args = convert_arrays(a);
    const std::optional<int64_t> noise_label = a.given(2) ? std::optional(a.convert(2, to_i64)) : std::nullopt;
    const InternalInput in = internal_input(args);
    return py_float(eval::dbcv_score(in.rows, in.labels, noise_label, poll));
}

PyObject* neighbor_consistency_body(const Args& a) {
    const InternalArguments args = convert_arrays(a);
    // k is argument 2 and is required. to_u64 is the conversion, so k cannot be negative.
    const uint64_t k = a.convert(2, to_u64);
    const InternalInput in = internal_input(args);
    // The measure receives the raw labels rather than a grouping, so noise handling plays no part
    // in it.
    eval::NeighborConsistency r = eval::neighbor_consistency(in.rows, in.labels, k, poll);
    ResultDict d;
    d.set("average", r.average);
    d.set("full", r.full);
    // The two per-element vectors become separate 1-D arrays, next to the two scalar summaries.
    d.set_object("per_element_average", vector_array(std::move(r.per_element_average)));
    d.set_object("per_element_full", vector_array(std::move(r.per_element_full)));
    return d.release();
}

}  // namespace
}  // namespace vesk::py

// Each line binds a Python function name to one of the bodies above; the order of these lines is
// independent of the order of the bodies.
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
