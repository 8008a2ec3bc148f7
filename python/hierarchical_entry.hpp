// The bodies every hierarchical function is made of. Each converts and
// checks its arguments in the documented order on the calling thread,
// prepares the input, runs the algorithm through run_interruptible and
// wraps the merge history into MergeHistoryF32 / MergeHistoryF64. A family
// registers one line per element type, for example
//   VESK_FUNCTION(agnes_f64, (&linkage_matrix_entry<double, &hierarchical::agnes<double>, matrix_linkage_names>))
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api/condensed_distance_matrix.hpp"
#include "api/distance.hpp"
#include "binding/args.hpp"
#include "binding/classes.hpp"
#include "binding/interruptible.hpp"
#include "binding/numpy.hpp"
#include "cluster/hierarchical/input.hpp"
#include "distance_arg.hpp"
#include "hierarchical.hpp"
#include "search/index.hpp"
#include "search_index_arg.hpp"

namespace vesk::py {

// The input of the linkage-matrix and pointer families: precomputed
// distances, or data rows with a metric (each row contiguous, copied once
// when the array's column stride is not one element).
// Precomputed distances are checked here and copied into condensed order
// by finish(), inside the interruptible call.
template <class T>
struct PreparedInput {
    CondensedDistanceMatrix<T> condensed;
    std::optional<PrecomputedInput<T>> precomputed;
    Matrix<T> storage;
    std::optional<hierarchical::MatrixInput<T>> input;

    void prepare(PyObject* data, const std::string& distance, PyObject* distance_object) {
        if (distance.size() == 11 && is_precomputed_distance(distance)) {
            precomputed.emplace(check_precomputed<T>(data));
            condensed.n = precomputed->n;
            input.emplace(&condensed);
            return;
        }
        const ArrayView<T> array = borrow_array<T>(data, 2);
        DataSource<T> rows = contiguous_rows(array, storage);
        const DistanceMetric<T>& metric = distance_from_name<T>(distance_object);
        input.emplace(hierarchical::RawInput<T>{rows, &metric});
    }

    // The input, with precomputed distances copied into condensed order.
    const hierarchical::MatrixInput<T>& finish() {
        if (precomputed) {
            copy_precomputed(*precomputed, condensed);
            condensed.pdist_order = precomputed->pdist;  // the array outlives the call
            precomputed.reset();
        }
        return *input;
    }
};

// (data, linkage, distance): the matrix and set-linkage families. The
// linkage is validated against `Names` before data or distance are looked at.
template <class T, auto Run, const LinkageNames& Names>
PyObject* linkage_matrix_entry(const Args& a) {
    const std::string linkage = a.convert(1, to_str);
    const std::string distance = a.convert(2, to_str);
    const std::string lowered = validate_linkage(linkage, Names);
    PreparedInput<T> prepared;
    prepared.prepare(a[0], distance, a[2]);
    return wrap_merge_history(run_interruptible([&] { return Run(std::string_view(lowered), prepared.finish()); }));
}

// (data, distance): SLINK and CLINK.
template <class T, auto Run>
PyObject* pointer_entry(const Args& a) {
    const std::string distance = a.convert(1, to_str);
    PreparedInput<T> prepared;
    prepared.prepare(a[0], distance, a[1]);
    return wrap_merge_history(run_interruptible([&] { return Run(prepared.finish()); }));
}

// The checks of an index argument once the other arguments are converted:
// an index the searches cannot serve, one built on another shape than
// `data`, and more points than 32-bit cluster ids allow.
template <class T>
void check_hierarchy_index(const search::SearchIndex& index, const MatrixView<T>& data, IndexUse use,
                           std::optional<Distance> distance);

// A SearchIndex argument, borrowed for the length of the call.
struct IndexArgument {
    const search::SearchIndex* index = nullptr;
    std::optional<SharedBorrow> borrow;
};
IndexArgument index_argument(const Args& a, size_t i);

// (data, linkage): the geometric NN-chain.
template <class T, auto Run>
PyObject* geometric_entry(const Args& a) {
    const ArrayView<T> array = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    const std::string linkage = a.convert(1, to_str);
    const std::string lowered = validate_linkage(linkage, geometric_linkage_names);
    Matrix<T> storage;  // a copy of rows in another layout is made on the worker
    return wrap_merge_history(
        run_interruptible([&] { return Run(std::string_view(lowered), contiguous_rows(array, storage)); }));
}

// (data, linkage, index): the incremental NN-chain over a Euclidean index.
template <class T, auto Run>
PyObject* incremental_entry(const Args& a) {
    const ArrayView<T> array = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    const std::string linkage = a.convert(1, to_str);
    const IndexArgument index = index_argument(a, 2);
    const std::string lowered = validate_linkage(linkage, incremental_linkage_names);
    check_hierarchy_index<T>(*index.index, array.view, IndexUse::euclidean_priority, std::nullopt);
    Matrix<T> storage;  // a copy of rows in another layout is made on the worker
    return wrap_merge_history(run_interruptible(
        [&] { return Run(std::string_view(lowered), *index.index, contiguous_rows(array, storage)); }));
}

// (data, [slack,] index, distance): the search-based single link.
template <class T, auto Run, bool Slack>
PyObject* search_single_link_entry(const Args& a) {
    const ArrayView<T> array = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    const uint64_t slack = Slack ? a.convert(1, to_u64) : 0;
    const size_t at = Slack ? 2 : 1;
    const IndexArgument index = index_argument(a, at);
    a.convert(at + 1, to_str);
    const DistanceMetric<T>& metric = distance_from_name<T>(a[at + 1]);
    check_hierarchy_index<T>(*index.index, array.view, IndexUse::priority, metric.kind());
    Matrix<T> storage;  // a copy of rows in another layout is made on the worker
    return wrap_merge_history(run_interruptible([&] {
        const hierarchical::RawInput<T> input{contiguous_rows(array, storage), &metric};
        return Run(*index.index, input, slack);
    }));
}

}  // namespace vesk::py
