/*
 * Bridges NumPy arrays and C++ matrices. It imports NumPy's C API once on first use, and borrows
 * 1-D or 2-D arrays of a matching dtype as strided views. row_major then copies such a view into
 * row-major storage when its layout needs it. Results go the other way without a copy: a
 * std::vector is moved into a capsule that becomes the new array's base, so the vector lives
 * exactly as long as the array. Every entry point calls ensure_numpy first. Undefining the macro
 * before the NumPy header makes this file the one that defines the API table that _import_array
 * fills.
 */
#undef NO_IMPORT_ARRAY
#include "binding/numpy.hpp"

#include <numpy/arrayobject.h>

#include <atomic>
#include <cstring>

#include "api/errors.hpp"

namespace vesk::py {

namespace {
std::atomic<bool> numpy_ready{false};
PyMutex numpy_mutex{};  // detaches from the interpreter while it waits
}  // namespace

void ensure_numpy() {
    // The acquire load pairs with the release store below, so a thread taking this fast path sees
    // the filled API table.
    if (numpy_ready.load(std::memory_order_acquire)) return;
    PyMutex_Lock(&numpy_mutex);
    if (!numpy_ready.load(std::memory_order_relaxed)) {
        if (_import_array() < 0) {
            // PyMutex has no scoped guard, so it is unlocked by hand before throwing.
            // `numpy_ready` stays false, so a later call tries the import again.
            PyMutex_Unlock(&numpy_mutex);
            throw PyError::fetch();
        }
        numpy_ready.store(true, std::memory_order_release);
    }
    PyMutex_Unlock(&numpy_mutex);
}

template <> int numpy_type_of<float>() { return NPY_FLOAT32; }
template <> int numpy_type_of<double>() { return NPY_FLOAT64; }
template <> int numpy_type_of<int32_t>() { return NPY_INT32; }
template <> int numpy_type_of<int64_t>() { return NPY_INT64; }
template <> int numpy_type_of<uint64_t>() { return NPY_UINT64; }
template <> int numpy_type_of<uint8_t>() { return NPY_UINT8; }
template <> int numpy_type_of<bool>() { return NPY_BOOL; }

template <class T>
ArrayView<T> borrow_array(PyObject* object, int ndim) {
    ensure_numpy();
    // A null object is reported as if it were None.
    if (!object || !PyArray_Check(object)) throw PyError::cast(object ? object : Py_None, "ndarray");
    auto* arr = reinterpret_cast<PyArrayObject*>(object);
    const int nd = PyArray_NDIM(arr);
    // An `ndim` of 0 accepts either 1 or 2 dimensions. Byte-swapped arrays and element types not
    // equivalent to T are refused. For example, asking for 2 dimensions from a 1-D float64 array
    // raises TypeError.
    if ((ndim != 0 && nd != ndim) || nd < 1 || nd > 2 ||
        !PyArray_EquivTypenums(PyArray_TYPE(arr), numpy_type_of<T>()) || !PyArray_ISNOTSWAPPED(arr)) {
        throw PyError::cast(object, "ndarray");
    }
    ArrayView<T> a;
    a.array = object;
    a.ndim = nd;
    const npy_intp* dims = PyArray_DIMS(arr);
    const npy_intp* strides = PyArray_STRIDES(arr);
    a.bytes = static_cast<const char*>(PyArray_DATA(arr));
    // A 1-D array is seen as a single row, with the row stride set to the full row's span. For
    // float64 of length 5 with stride 8, this gives rows 1, cols 5 and byte strides {40, 8}.
    if (nd == 1) {
        a.byte_strides[0] = dims[0] * static_cast<npy_intp>(sizeof(T));
        a.byte_strides[1] = strides[0];
        a.view.rows = 1;
        a.view.cols = static_cast<size_t>(dims[0]);
    } else {
        a.byte_strides[0] = strides[0];
        a.byte_strides[1] = strides[1];
        a.view.rows = static_cast<size_t>(dims[0]);
        a.view.cols = static_cast<size_t>(dims[1]);
    }
    const auto size = static_cast<ptrdiff_t>(sizeof(T));
    // Element strides exist only when the data is aligned and both byte strides divide by
    // sizeof(T). A stride of 12 for double fails this test, and such a view is copied byte-wise by
    // row_major.
    a.aligned = PyArray_ISALIGNED(arr) && a.byte_strides[0] % size == 0 && a.byte_strides[1] % size == 0;
    a.view.data = reinterpret_cast<const T*>(a.bytes);
    if (a.aligned) {
        a.view.row_stride = a.byte_strides[0] / size;
        a.view.col_stride = a.byte_strides[1] / size;
    }
    a.c_contiguous = PyArray_IS_C_CONTIGUOUS(arr) && PyArray_ISALIGNED(arr);
    a.any_contiguous = (PyArray_IS_C_CONTIGUOUS(arr) || PyArray_IS_F_CONTIGUOUS(arr)) && PyArray_ISALIGNED(arr);
    // C-contiguous and empty arrays get dense row-major strides. An empty array also counts as
    // aligned, since no element is ever read.
    if (a.c_contiguous || a.view.rows * a.view.cols == 0) {
        a.view.row_stride = static_cast<ptrdiff_t>(a.view.cols);
        a.view.col_stride = 1;
        a.aligned = a.aligned || a.view.rows * a.view.cols == 0;
    }
    return a;
}

void throw_not_contiguous() { throw_type_error("The given array is not contiguous or is misaligned."); }

template <class T>
MatrixView<T> row_major(const ArrayView<T>& a, Matrix<T>& storage) {
    // Otherwise each element is copied from byte offset i*byte_strides[0] + j*byte_strides[1],
    // which avoids misaligned typed loads. With strides {40, 8}, element (1, 2) sits at byte 56.
    if (a.aligned) return to_standard_layout(a.view, storage);
    // Misaligned or odd strides: copied byte-wise.
    copy_rows_in_steps(a.view.rows, a.view.cols, storage, [&](size_t i, T* out) {
        for (size_t j = 0; j < a.view.cols; ++j)
            std::memcpy(out + j,
                        a.bytes + static_cast<ptrdiff_t>(i) * a.byte_strides[0] +
                            static_cast<ptrdiff_t>(j) * a.byte_strides[1],
                        sizeof(T));
    });
    return storage.view();
}

namespace {
template <class T>
void free_vector(PyObject* capsule) {
    // The name must match the one given to PyCapsule_New, or the pointer lookup fails.
    delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(capsule, "revuvu.buffer"));
}
}  // namespace

template <class T>
PyObject* to_numpy(std::vector<T>&& values, std::initializer_list<intptr_t> shape) {
    return to_numpy_as(std::move(values), numpy_type_of<T>(), shape);
}

template <class T>
PyObject* to_numpy_as(std::vector<T>&& values, int numpy_type, std::initializer_list<intptr_t> shape) {
    ensure_numpy();
    npy_intp dims[NPY_MAXDIMS];
    int nd = 0;
    // The product of the shape must equal the number of values; shape {3, 4}, for example, needs
    // 12 values.
    size_t total = 1;
    for (intptr_t d : shape) {
        dims[nd++] = d;
        total *= static_cast<size_t>(d);
    }
    if (total != values.size()) throw InternalFault("result buffer does not match its shape");
    // The vector moves to the heap, where the capsule becomes its owner. Until the capsule exists,
    // this function deletes the vector itself on failure.
    auto* owned = new std::vector<T>(std::move(values));
    PyObject* capsule = PyCapsule_New(owned, "revuvu.buffer", &free_vector<T>);
    if (!capsule) {
        delete owned;
        null_object_fault();
    }
    // An empty vector has no storage; NumPy needs a pointer all the same.
    static T dummy{};
    void* data = owned->empty() ? static_cast<void*>(&dummy) : static_cast<void*>(owned->data());
    // NumPy only points at the vector's storage here; no data is copied.
    PyObject* array = PyArray_SimpleNewFromData(nd, dims, numpy_type, data);
    if (!array) {
        // Dropping the capsule frees the vector through free_vector.
        Py_DECREF(capsule);
        null_object_fault();
    }
    // Setting the base hands the capsule's reference to the array, so freeing the array later
    // frees the capsule and the vector with it.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), capsule) < 0) {
        Py_DECREF(array);
        null_object_fault();
    }
    return array;
}

// The templates are defined only in this file, so each element type that other files use is
// instantiated here explicitly.
#define VESK_NUMPY_INSTANTIATE(T)                                                   \
    template ArrayView<T> borrow_array<T>(PyObject*, int);                        \
    template MatrixView<T> row_major<T>(const ArrayView<T>&, Matrix<T>&);         \
    template PyObject* to_numpy<T>(std::vector<T>&&, std::initializer_list<intptr_t>);       \
    template PyObject* to_numpy_as<T>(std::vector<T>&&, int, std::initializer_list<intptr_t>);
VESK_NUMPY_INSTANTIATE(float)
VESK_NUMPY_INSTANTIATE(double)
VESK_NUMPY_INSTANTIATE(int32_t)
VESK_NUMPY_INSTANTIATE(int64_t)
VESK_NUMPY_INSTANTIATE(uint64_t)
VESK_NUMPY_INSTANTIATE(uint8_t)

}  // namespace vesk::py
