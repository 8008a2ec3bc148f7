// use_wide_lanes(on): turns the wide-register forms of the eight-lane sums
// on or off (where the processor has them) and returns the previous
// setting. It acts on this module's copy of the kernels: the tests compare
// both paths through this module's hooks (kernel_reduce, pairwise_lanes).
//
// pairwise_lanes(data, distance, condensed): the square or condensed
// distance matrix of the rows of `data`, as the pairwise functions build it.
#include <Python.h>

#include "api/condensed_distance_matrix.hpp"
#include "api/matrix.hpp"
#include "api/square_distance_matrix.hpp"
#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "distance_arg.hpp"
#include "math/unroll.hpp"
#include "testing/hooks.hpp"

namespace {

PyObject* use_wide_lanes(const vesk::py::Args& a) {
    const bool on = a.convert(0, vesk::py::to_bool);
    return vesk::py::check_new(PyBool_FromLong(vesk::math::use_wide_lanes(on) ? 1 : 0));
}

template <class T>
PyObject* lanes_matrix(const vesk::py::Args& a) {
    const vesk::py::ArrayView<T> data = vesk::py::borrow_array<T>(a[0], 2);
    const vesk::DistanceMetric<T>& metric = vesk::py::distance_argument<T>(a, 1);
    vesk::Matrix<T> storage;
    const vesk::MatrixView<T> rows = vesk::py::row_major(data, storage);
    if (a.convert(2, vesk::py::to_bool)) {
        auto m = vesk::condensed_distances(rows, metric);
        const auto length = static_cast<intptr_t>(m.values.size());
        return vesk::py::to_numpy(std::move(m.values), {length});
    }
    auto m = vesk::square_distances(rows, metric);
    const auto n = static_cast<intptr_t>(m.n);
    return vesk::py::to_numpy(std::move(m.values), {n, n});
}

PyObject* pairwise_lanes(const vesk::py::Args& a) {
    bool f32 = true;
    try {
        vesk::py::borrow_array<float>(a[0], 2);
    } catch (const vesk::py::PyError&) {
        f32 = false;
    }
    return f32 ? lanes_matrix<float>(a) : lanes_matrix<double>(a);
}

}  // namespace

VESK_TESTING_FUNCTION(use_wide_lanes, "on")
VESK_TESTING_FUNCTION(pairwise_lanes, "data, distance, condensed")
