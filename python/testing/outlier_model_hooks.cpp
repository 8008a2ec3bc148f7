// Hooks for the tests of the density kernels and of COP's local model,
// which _vesk reaches only from inside its detectors.
#include <Python.h>

#include <vector>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "outlier/density_kernel.hpp"
#include "outlier/local_correlation.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::py::Args;
using vesk::py::check_new;

// density_kernel_value(code, u)
PyObject* density_kernel_value(const Args& a) {
    // The integer code goes to DensityKernel by a plain cast, so tests select kernels by their
    // enum values.
    const auto code = static_cast<vesk::outlier::DensityKernel>(a.convert(0, vesk::py::to_u64));
    return check_new(PyFloat_FromDouble(vesk::outlier::density_kernel_value(code, a.convert(1, vesk::py::to_f64))));
}

// local_correlation(data, neighbours): None, or (centroid, eigenvalues,
// eigenvectors as rows, cumulative deviations of row `point`).
PyObject* local_correlation(const Args& a) {
    const vesk::py::ArrayView<double> array = vesk::py::borrow_array<double>(a[0], 2);
    // Stays in scope through the whole call because in.rows may view the row-major copy that
    // row_major makes here.
    vesk::Matrix<double> storage;
    vesk::outlier::DetectorInput<double> in;
    in.rows = vesk::py::row_major(array, storage);
    std::vector<uint64_t> neighbours;
    // Neighbours are any iterable of non-negative integers; the loop, the held reference and the
    // PyErr_Occurred check follow gamma_fit's pattern.
    vesk::py::Ref iterator(check_new(PyObject_GetIter(a[1])));
    while (PyObject* item = PyIter_Next(iterator.get())) {
        vesk::py::Ref held(item);
        neighbours.push_back(vesk::py::to_u64(item));
    }
    if (PyErr_Occurred()) throw vesk::py::PyError::fetch();
    // The third registered argument, point, picks which data row is projected into the cumulative
    // deviations.
    const size_t point = a.convert(2, vesk::py::to_u64);
    const auto model = vesk::outlier::local_correlation(in, std::span<const uint64_t>(neighbours));
    // An empty model gives None, and no deviations are computed.
    if (!model) Py_RETURN_NONE;
    // Every returned array is sized by the data's column count d; the eigenvectors come back as a
    // d by d array, one eigenvector per row.
    const intptr_t d = static_cast<intptr_t>(in.d());
    std::vector<double> s = vesk::outlier::cumulative_deviations(*model, in.row(point));
    // Copies the model's vectors because to_numpy takes its data by move while the model is
    // read-only.
    std::vector<double> centroid = model->centroid, values = model->eigenvalues, vectors = model->eigenvectors;
    vesk::py::Ref c(vesk::py::to_numpy(std::move(centroid), {d}));
    vesk::py::Ref l(vesk::py::to_numpy(std::move(values), {d}));
    vesk::py::Ref v(vesk::py::to_numpy(std::move(vectors), {d, d}));
    vesk::py::Ref sr(vesk::py::to_numpy(std::move(s), {d}));
    // PyTuple_Pack adds its own reference to each array, and the four Refs drop theirs on return.
    return check_new(PyTuple_Pack(4, c.get(), l.get(), v.get(), sr.get()));
}

}  // namespace

VESK_TESTING_FUNCTION(density_kernel_value, "code, u")
VESK_TESTING_FUNCTION(local_correlation, "data, neighbours, point")
