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

void free_zeroed_buffer(PyObject* capsule) {
    delete static_cast<eval::ZeroedBuffer*>(PyCapsule_GetPointer(capsule, "revuvu.zeroed"));
}

// A new array over a zeroed buffer that it owns. The buffer comes from the
// system's zero pages rather than NumPy's allocator, which asks for huge
// pages: their first touch can wait for the kernel to compact memory, for
// many milliseconds a page, where no check for signals can run.
PyObject* array_over(eval::ZeroedBuffer&& buffer) {
    ensure_numpy();
    static double dummy = 0.0;  // an empty buffer has no storage; NumPy needs a pointer all the same
    npy_intp length = static_cast<npy_intp>(buffer.size);
    auto* owned = new eval::ZeroedBuffer(std::move(buffer));
    Ref capsule(PyCapsule_New(owned, "revuvu.zeroed", &free_zeroed_buffer));
    if (!capsule) {
        delete owned;
        null_object_fault();
    }
    double* data = owned->data ? owned->data.get() : &dummy;
    Ref array(check_new(PyArray_SimpleNewFromData(1, &length, NPY_FLOAT64, data)));
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) < 0) null_object_fault();
    return array.release();
}

// The distances go straight into the zeroed buffer of the new array, whose
// pages are first touched by the pool threads that write them.
PyObject* cophenetic_distance_vector_body(const Args& a) {
    const Linkage linkage = checked_linkage(linkage_argument(a, 0));
    eval::ZeroedBuffer buffer = eval::zeroed_buffer(eval::cophenetic_length(linkage.n));
    eval::cophenetic_distances(linkage.history, linkage.n, buffer.span(), poll);
    return array_over(std::move(buffer));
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
