// k-means results as Python tuples. The arrays are made over the result's
// own buffers, which they free when they go.
#include <Python.h>

#include <numpy/arrayobject.h>

#include <vector>

#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "kmeans.hpp"

namespace vesk::py {

namespace {

// The unsigned labels, read as int64 (they are below k, far from 2^63).
PyObject* labels_to_numpy(std::vector<uint64_t>&& labels) {
    const auto n = static_cast<intptr_t>(labels.size());
    return to_numpy_as(std::move(labels), numpy_type_of<int64_t>(), {n});
}

// A new tuple that takes over the references, in order; on failure they
// are released with their owners.
template <class... R>
PyObject* tuple_of(R&... items) {
    PyObject* tuple = check_new(PyTuple_New(sizeof...(items)));
    Py_ssize_t i = 0;
    ((PyTuple_SET_ITEM(tuple, i, items.release()), ++i), ...);
    return tuple;
}

template <class T>
PyObject* optional_float(const std::optional<T>& v) {
    return v ? check_new(PyFloat_FromDouble(static_cast<double>(*v))) : Py_NewRef(Py_None);
}

}  // namespace

template <class T>
PyObject* result_to_python(KMeansResult<T>&& result) {
    const auto k = static_cast<intptr_t>(result.centers.rows);
    const auto d = static_cast<intptr_t>(result.centers.cols);
    Ref centers(to_numpy(std::move(result.centers.values), {k, d}));
    Ref labels(labels_to_numpy(std::move(result.labels)));
    Ref n_iter(check_new(PyLong_FromUnsignedLongLong(result.n_iter)));
    Ref objective(optional_float(result.objective));
    Ref aux(optional_float(result.aux_value));
    return tuple_of(centers, labels, n_iter, objective, aux);
}

void write_to_python_stdout(const std::string& text) {
    PyObject* out = PySys_GetObject("stdout");  // borrowed
    if (!out || out == Py_None) return;
    Ref str(check_new(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace")));
    if (PyFile_WriteObject(str.get(), out, Py_PRINT_RAW) < 0) throw PyError::fetch();
}

template <class T>
PyObject* result_to_python(FuzzyCMeansResult<T>&& result) {
    const auto k = static_cast<intptr_t>(result.centers.rows);
    const auto d = static_cast<intptr_t>(result.centers.cols);
    const auto n = static_cast<intptr_t>(result.memberships.rows);
    Ref centers(to_numpy(std::move(result.centers.values), {k, d}));
    Ref memberships(to_numpy(std::move(result.memberships.values), {n, k}));
    Ref labels(labels_to_numpy(std::move(result.labels)));
    Ref n_iter(check_new(PyLong_FromUnsignedLongLong(result.n_iter)));
    Ref objective(check_new(PyFloat_FromDouble(static_cast<double>(result.objective))));
    return tuple_of(centers, memberships, labels, n_iter, objective);
}

template PyObject* result_to_python<float>(KMeansResult<float>&&);
template PyObject* result_to_python<double>(KMeansResult<double>&&);
template PyObject* result_to_python<float>(FuzzyCMeansResult<float>&&);
template PyObject* result_to_python<double>(FuzzyCMeansResult<double>&&);

}  // namespace vesk::py
