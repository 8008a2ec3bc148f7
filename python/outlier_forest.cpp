// isolation_forest_f32 and isolation_forest_f64: the forest runs on the
// calling thread, which keeps the interpreter lock and answers signals
// between trees and between batches of scored rows (the rows are scored on
// the pool).
#include <Python.h>

#include <cstdint>
#include <optional>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/functions.hpp"
#include "binding/numpy.hpp"
#include "outlier/isolation_forest.hpp"
#include "outlier_result.hpp"

namespace vesk::py {

namespace {

template <class T>
PyObject* isolation_forest_body(const Args& a) {
    const ArrayView<T> data = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    const uint64_t num_trees = a.convert(1, to_u64);
    const uint64_t subsample_size = a.convert(2, to_u64);
    const std::optional<uint64_t> seed = a.given(3) ? std::optional(a.convert(3, to_u64)) : std::nullopt;
    Matrix<T> storage;
    const MatrixView<T> rows = data.aligned ? data.view : row_major(data, storage);
    auto poll = [] {
        if (PyErr_CheckSignals() < 0) throw PyError::fetch();
    };
    return outlier_result_to_python(outlier::isolation_forest<T>(rows, num_trees, subsample_size, seed, poll));
}

}  // namespace

}  // namespace vesk::py

VESK_FUNCTION(isolation_forest_f32, &vesk::py::isolation_forest_body<float>)
VESK_FUNCTION(isolation_forest_f64, &vesk::py::isolation_forest_body<double>)
