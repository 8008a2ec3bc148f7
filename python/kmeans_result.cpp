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

void free_labels(PyObject* capsule) {
    delete static_cast<std::vector<uint64_t>*>(PyCapsule_GetPointer(capsule, "revuvu.labels"));
}

// The unsigned labels, read as int64 (they are below k, far from 2^63).
PyObject* labels_to_numpy(std::vector<uint64_t>&& labels) {
    ensure_numpy();
    auto* owned = new std::vector<uint64_t>(std::move(labels));
    PyObject* capsule = PyCapsule_New(owned, "revuvu.labels", &free_labels);
    if (!capsule) {
        delete owned;
        null_object_fault();
    }
    static int64_t dummy = 0;
    void* data = owned->empty() ? static_cast<void*>(&dummy) : static_cast<void*>(owned->data());
    npy_intp dims[1] = {static_cast<npy_intp>(owned->size())};
    PyObject* array = PyArray_SimpleNewFromData(1, dims, NPY_INT64, data);
    if (!array) {
        Py_DECREF(capsule);
        null_object_fault();
    }
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), capsule) < 0) {
        Py_DECREF(array);
        null_object_fault();
    }
    return array;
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
    PyObject* tuple = check_new(PyTuple_New(5));
    PyTuple_SET_ITEM(tuple, 0, centers.release());
    PyTuple_SET_ITEM(tuple, 1, labels.release());
    PyTuple_SET_ITEM(tuple, 2, n_iter.release());
    PyTuple_SET_ITEM(tuple, 3, objective.release());
    PyTuple_SET_ITEM(tuple, 4, aux.release());
    return tuple;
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
    PyObject* tuple = check_new(PyTuple_New(5));
    PyTuple_SET_ITEM(tuple, 0, centers.release());
    PyTuple_SET_ITEM(tuple, 1, memberships.release());
    PyTuple_SET_ITEM(tuple, 2, labels.release());
    PyTuple_SET_ITEM(tuple, 3, n_iter.release());
    PyTuple_SET_ITEM(tuple, 4, objective.release());
    return tuple;
}

template PyObject* result_to_python<float>(KMeansResult<float>&&);
template PyObject* result_to_python<double>(KMeansResult<double>&&);
template PyObject* result_to_python<float>(FuzzyCMeansResult<float>&&);
template PyObject* result_to_python<double>(FuzzyCMeansResult<double>&&);

}  // namespace vesk::py
