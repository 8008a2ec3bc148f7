// _compute_pairwise_distances_{f32,f64}(data, distance) and
// _compute_pairwise_distances_condensed_{f32,f64}(data, distance): every
// distance between the rows of `data`, as an n x n matrix or as the
// condensed lower triangle. They run on the calling thread's pool while the
// caller keeps the interpreter lock.
#include "api/condensed_distance_matrix.hpp"
#include "api/matrix.hpp"
#include "api/square_distance_matrix.hpp"
#include "binding/functions.hpp"
#include "binding/numpy.hpp"
#include "distance_arg.hpp"

namespace vesk::py {
namespace {

template <class T>
PyObject* pairwise(const Args& a) {
    const ArrayView<T> data = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    const DistanceMetric<T>& metric = distance_argument<T>(a, 1);
    Matrix<T> storage;
    const MatrixView<T> rows = row_major(data, storage);
    SquareDistanceMatrix<T> result = square_distances(rows, metric);
    const auto n = static_cast<intptr_t>(result.n);
    return to_numpy(std::move(result.values), {n, n});
}

template <class T>
PyObject* pairwise_condensed(const Args& a) {
    const ArrayView<T> data = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    const DistanceMetric<T>& metric = distance_argument<T>(a, 1);
    Matrix<T> storage;
    const MatrixView<T> rows = row_major(data, storage);
    CondensedDistanceMatrix<T> result = condensed_distances(rows, metric);
    const auto length = static_cast<intptr_t>(result.values.size());
    return to_numpy(std::move(result.values), {length});
}

}  // namespace
}  // namespace vesk::py

VESK_FUNCTION(_compute_pairwise_distances_f32, &vesk::py::pairwise<float>)
VESK_FUNCTION(_compute_pairwise_distances_f64, &vesk::py::pairwise<double>)
VESK_FUNCTION(_compute_pairwise_distances_condensed_f32, &vesk::py::pairwise_condensed<float>)
VESK_FUNCTION(_compute_pairwise_distances_condensed_f64, &vesk::py::pairwise_condensed<double>)
