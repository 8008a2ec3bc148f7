// Hooks for the tests of the seeding over CSR matrices, beside the same
// seeding over a dense array, so the two can be compared for both element
// types.
#include <Python.h>

#include <string>
#include <utility>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "cluster/kmeans/init/init_method.hpp"
#include "cluster/kmeans/init/seeding.hpp"
#include "sparse.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::py::Args;

template <class T>
PyObject* seed_over(const Args& a, bool sparse) {
    const uint64_t k = a.convert(1, vesk::py::to_u64);
    const uint64_t seed = a.convert(3, vesk::py::to_u64);
    const bool rows_only = a.given(4) && PyObject_IsTrue(a[4]);
    vesk::InitMethod<T> method;
    if (PyUnicode_Check(a[2])) {
        method = vesk::parse_init_method<T>(a.convert(2, vesk::py::to_str), seed);
    } else {
        const auto fixed = vesk::py::borrow_array<T>(a[2], 2);
        method = vesk::init_kind::Fixed<T>{vesk::to_matrix(fixed.view)};
    }
    vesk::Pcg32 rng = vesk::Pcg32::from_seed(seed);
    vesk::Matrix<T> centres;
    if (sparse) {
        const vesk::py::ExtractedCsr<T> csr = vesk::py::extract_csr_matrix<T>(a[0]);
        centres = vesk::Matrix<T>(k, csr.matrix.ncols);
        if (rows_only)
            vesk::init_random_rows(rng, csr.matrix, centres, k);
        else
            vesk::init_centers(method, csr.matrix, centres, k);
    } else {
        const auto data = vesk::py::borrow_array<T>(a[0], 2);
        centres = vesk::Matrix<T>(k, data.view.cols);
        if (rows_only)
            vesk::init_random_rows(rng, data.view, centres, k);
        else
            vesk::init_centers(method, data.view, centres, k);
    }
    return vesk::py::to_numpy(std::move(centres.values),
                              {static_cast<intptr_t>(centres.rows), static_cast<intptr_t>(centres.cols)});
}

// seeding_over(data, k, method, seed, random_rows=None): the centres of
// init_centers (of init_random_rows when random_rows is true) over a CSR
// matrix (any object with a `format` attribute) or a dense array; the
// element type is that of the values.
PyObject* seeding_over(const Args& a) {
    const bool sparse = PyObject_HasAttrString(a[0], "format");
    const vesk::py::Ref values = sparse ? vesk::py::Ref(vesk::py::check(PyObject_GetAttrString(a[0], "data")))
                                        : vesk::py::Ref::borrow(a[0]);
    return vesk::testing::is_float32(values.get()) ? seed_over<float>(a, sparse) : seed_over<double>(a, sparse);
}

}  // namespace

VESK_TESTING_FUNCTION(seeding_over, "data, k, method, seed, random_rows=None")
