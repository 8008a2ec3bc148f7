// Hooks for the tests of the internal measures' front end: the grouping of
// points by label and the centroid of one group.
#include <Python.h>

#include <vector>

#include "binding/args.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "distance_arg.hpp"
#include "evaluation/cluster/internal/distance_sums.hpp"
#include "evaluation/cluster/internal/helpers.hpp"
#include "evaluation/cluster/internal/interruptible_sort.hpp"
#include "evaluation_internal_args.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::py::Args;
using vesk::py::check_new;
using vesk::py::Ref;


}  // namespace

// ([(members, is_noise), ...], ignored_count) of group_by_label.
PyObject* internal_group_by_label(const Args& a) {
    std::vector<int64_t> storage;
    const auto labels = vesk::py::labels_of(a.convert(0, [](PyObject* o) { return vesk::py::borrow_array<int64_t>(o, 1); }), storage);
    std::optional<int64_t> noise;
    if (a.given(1)) noise = a.convert(1, vesk::py::to_i64);
    const auto handling = vesk::eval::parse_noise_handling(vesk::py::lowered_name(a[2]));
    if (!handling) vesk::py::throw_value_error("unknown noise_handling");
    const vesk::eval::Grouping g = vesk::eval::group_by_label(labels, noise, *handling);
    Ref groups(check_new(PyList_New(0)));
    for (const auto& group : g.groups) {
        Ref members(vesk::testing::int_list(group.members));
        Ref item(check_new(PyTuple_Pack(2, members.get(), group.is_noise ? Py_True : Py_False)));
        if (PyList_Append(groups.get(), item.get()) < 0) throw vesk::py::PyError::fetch();
    }
    Ref ignored(check_new(PyLong_FromSize_t(g.ignored_count)));
    return check_new(PyTuple_Pack(2, groups.get(), ignored.get()));
}
VESK_TESTING_FUNCTION(internal_group_by_label, "labels, noise_label, handling")

// cluster_centroid of the rows of `data` listed in `members`, as a list.
PyObject* internal_cluster_centroid(const Args& a) {
    vesk::Matrix<double> storage;
    const vesk::eval::Rows rows = vesk::py::rows_of(
        a.convert(0, [](PyObject* o) { return vesk::py::borrow_array<double>(o, 2); }), storage);
    std::vector<int64_t> picked_storage;
    const auto picked = vesk::py::labels_of(a.convert(1, [](PyObject* o) { return vesk::py::borrow_array<int64_t>(o, 1); }), picked_storage);
    const std::vector<size_t> members(picked.begin(), picked.end());
    const std::vector<double> c = vesk::eval::cluster_centroid(rows, members);
    return vesk::testing::float_list(c);
}
VESK_TESTING_FUNCTION(internal_cluster_centroid, "data, members")

// add_distances(0.0, x, rows of `data`): the silhouette's distance sums.
PyObject* internal_distance_sum(const Args& a) {
    const auto x = a.convert(0, [](PyObject* o) { return vesk::py::borrow_array<double>(o, 1); });
    vesk::Matrix<double> storage, x_storage;
    const vesk::eval::Rows rows = vesk::py::rows_of(
        a.convert(1, [](PyObject* o) { return vesk::py::borrow_array<double>(o, 2); }), storage);
    const vesk::MatrixView<double> point = vesk::py::row_major(x, x_storage);
    return check_new(PyFloat_FromDouble(vesk::eval::add_distances(0.0, point.data, rows.data, rows.rows, rows.cols)));
}
VESK_TESTING_FUNCTION(internal_distance_sum, "x, data")

// (values, polls): the 1-D float64 `values` (no NaN) ascending by the
// interruptible sort, or with `nth` put in place by its selection, and the
// number of times it polled (once per million values looked at).
PyObject* internal_sort_numbers(const Args& a) {
    vesk::Matrix<double> storage;
    const vesk::MatrixView<double> row =
        vesk::py::row_major(a.convert(0, [](PyObject* o) { return vesk::py::borrow_array<double>(o, 1); }), storage);
    std::vector<double> values(row.data, row.data + row.cols);
    size_t polls = 0;
    auto count_poll = [&] { ++polls; };
    const vesk::eval::Poll poll = count_poll;
    if (a.given(1)) {
        const uint64_t nth = a.convert(1, vesk::py::to_u64);
        if (nth >= values.size()) vesk::py::throw_value_error("nth out of range");
        vesk::eval::select_number(values.begin(), values.begin() + static_cast<ptrdiff_t>(nth), values.end(), poll);
    } else {
        vesk::eval::sort_numbers(values.begin(), values.end(), poll);
    }
    Ref sorted(vesk::py::to_numpy(std::move(values), {static_cast<intptr_t>(row.cols)}));
    Ref count(check_new(PyLong_FromSize_t(polls)));
    return check_new(PyTuple_Pack(2, sorted.get(), count.get()));
}
VESK_TESTING_FUNCTION(internal_sort_numbers, "values, nth=None")
