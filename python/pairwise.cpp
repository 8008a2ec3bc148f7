// _compute_pairwise_distances_{f32,f64}(data, distance) and
// _compute_pairwise_distances_condensed_{f32,f64}(data, distance): every
// distance between the rows of `data`, as an n x n matrix or as the
// condensed lower triangle. They run on a worker thread (see
// run_interruptible) so that Ctrl-C stops them.
#include "binding/numpy.hpp"

#include <numpy/arrayobject.h>

#include "api/condensed_distance_matrix.hpp"
#include "api/matrix.hpp"
#include "api/square_distance_matrix.hpp"
#include "binding/functions.hpp"
#include "binding/interruptible.hpp"
#include "binding/ref.hpp"
#include "distance_arg.hpp"

namespace vesk::py {
namespace {

// A new uninitialised array; the computation writes every element (and
// touches its pages on the pool threads rather than here).
template <class T>
Ref new_array(int nd, npy_intp* dims) {
    ensure_numpy();
    return Ref(check(PyArray_SimpleNew(nd, dims, numpy_type_of<T>())));
}

template <class T>
T* array_data(const Ref& array) {
    return static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
}

template <class T>
PyObject* pairwise(const Args& a) {
    const ArrayView<T> data = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    const DistanceMetric<T>& metric = distance_argument<T>(a, 1);
    const size_t n = data.view.rows;
    square_length(n, sizeof(T));
    npy_intp dims[2] = {static_cast<npy_intp>(n), static_cast<npy_intp>(n)};
    Ref result = new_array<T>(2, dims);
    Matrix<T> storage;
    run_interruptible_keeping_faults([&] { square_distances_into(row_major(data, storage), metric, array_data<T>(result)); });
    return result.release();
}

template <class T>
PyObject* pairwise_condensed(const Args& a) {
    const ArrayView<T> data = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    const DistanceMetric<T>& metric = distance_argument<T>(a, 1);
    npy_intp dims[1] = {static_cast<npy_intp>(condensed_length(data.view.rows, sizeof(T)))};
    Ref result = new_array<T>(1, dims);
    Matrix<T> storage;
    run_interruptible_keeping_faults(
        [&] { condensed_distances_into(row_major(data, storage), metric, array_data<T>(result)); });
    return result.release();
}

}  // namespace
}  // namespace vesk::py

VESK_FUNCTION(_compute_pairwise_distances_f32, &vesk::py::pairwise<float>)
VESK_FUNCTION(_compute_pairwise_distances_f64, &vesk::py::pairwise<double>)
VESK_FUNCTION(_compute_pairwise_distances_condensed_f32, &vesk::py::pairwise_condensed<float>)
VESK_FUNCTION(_compute_pairwise_distances_condensed_f64, &vesk::py::pairwise_condensed<double>)
