// cophenetic_distance_vector(linkage) and cophenetic_corr(linkage1,
// linkage2): the cophenetic distances of SciPy-style linkage matrices and
// the Pearson correlation of two of them. On the calling thread, keeping
// the interpreter lock and checking for signals every million or so pairs,
// so Ctrl-C stops them.
#include "binding/numpy.hpp"

#include <numpy/arrayobject.h>

#include "binding/functions.hpp"
#include "binding/ref.hpp"
#include "evaluation/cluster/internal/cophenetic.hpp"
#include "evaluation_internal_args.hpp"

namespace vesk::py {
namespace {

const auto poll = [] { poll_signals(); };

ArrayView<double> linkage_argument(const Args& a, size_t i) {
    return a.convert(i, [](PyObject* o) { return borrow_array<double>(o, 2); });
}

// The merge rows of one linkage matrix and its object count; ValueError
// for rows that merge a cluster with itself or merge one twice.
struct Linkage {
    eval::LinkageHistory history;
    size_t n;
};

Linkage checked_linkage(const ArrayView<double>& linkage) {
    Matrix<double> storage;
    Linkage out{eval::split_linkage_matrix(row_major(linkage, storage)), 0};
    out.n = out.history.rows() + 1;
    if (const auto fault = eval::malformed_linkage(out.history, out.n)) throw_value_error(*fault);
    return out;
}

// The distances go straight into a new zero-filled NumPy array, whose
// pages are first touched by the pool threads that write them.
PyObject* cophenetic_distance_vector_body(const Args& a) {
    const Linkage linkage = checked_linkage(linkage_argument(a, 0));
    npy_intp length = static_cast<npy_intp>(eval::cophenetic_length(linkage.n));
    ensure_numpy();
    Ref array(check(PyArray_ZEROS(1, &length, NPY_FLOAT64, 0)));
    auto* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    eval::cophenetic_distances(linkage.history, linkage.n, {data, static_cast<size_t>(length)}, poll);
    return array.release();
}

PyObject* cophenetic_corr_body(const Args& a) {
    const ArrayView<double> first = linkage_argument(a, 0);
    const ArrayView<double> second = linkage_argument(a, 1);
    if (first.view.rows != second.view.rows) throw_value_error("linkage matrices must have the same number of rows");
    const Linkage one = checked_linkage(first), two = checked_linkage(second);
    const eval::ZeroedBuffer x = eval::zeroed_buffer(eval::cophenetic_length(one.n));
    const eval::ZeroedBuffer y = eval::zeroed_buffer(eval::cophenetic_length(two.n));
    eval::cophenetic_distances(one.history, one.n, x.span(), poll);
    eval::cophenetic_distances(two.history, two.n, y.span(), poll);
    return check_new(PyFloat_FromDouble(eval::cophenetic_correlation(x.span(), y.span(), poll)));
}

}  // namespace
}  // namespace vesk::py

VESK_FUNCTION(cophenetic_distance_vector, &vesk::py::cophenetic_distance_vector_body)
VESK_FUNCTION(cophenetic_corr, &vesk::py::cophenetic_corr_body)
