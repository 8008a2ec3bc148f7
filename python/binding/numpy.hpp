// The NumPy bridge: typed read-only views of input arrays and result arrays
// over owned buffers. NumPy is imported on first use.
//
// The module only ever reads its input arrays and never hands out a
// writable view of one, so its borrows cannot conflict with each other;
// arrays are kept alive by the caller's references for the length of a call.
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "api/matrix.hpp"
#include "binding/error.hpp"
#include "binding/ref.hpp"

namespace vesk::py {

// Imports NumPy's C API once; throws the import error.
void ensure_numpy();

// Element types of the arrays the module reads and writes.
template <class T> int numpy_type_of();
template <> int numpy_type_of<float>();
template <> int numpy_type_of<double>();
template <> int numpy_type_of<int32_t>();
template <> int numpy_type_of<int64_t>();
template <> int numpy_type_of<uint64_t>();
template <> int numpy_type_of<uint8_t>();
template <> int numpy_type_of<bool>();

// A borrowed view of a NumPy array of exactly element type T. The view is
// valid while the array object lives. `aligned_contiguous` tells whether the
// elements are adjacent (C- or F-order) and aligned.
template <class T>
struct ArrayView {
    PyObject* array = nullptr;  // borrowed
    MatrixView<T> view;         // 1-D arrays are one row
    int ndim = 0;
    bool aligned = true;        // strides are whole elements and the data is aligned
    const char* bytes = nullptr;            // first element
    ptrdiff_t byte_strides[2] = {0, 0};     // row and column strides in bytes
    bool c_contiguous = false;
    bool any_contiguous = false;

    size_t length() const { return ndim == 1 ? view.cols : view.rows * view.cols; }
};

// Checks that `object` is an ndarray of `ndim` dimensions (0: any) with
// element type T; otherwise the cast error naming 'ndarray'.
template <class T>
ArrayView<T> borrow_array(PyObject* object, int ndim);

// The TypeError for arrays that must be contiguous.
[[noreturn]] void throw_not_contiguous();

// Row-major contents of a 2-D view: borrowed when the array already is,
// otherwise copied into `storage`. The copy tests the current cancel token
// every million values: a large array in another layout (a Fortran-ordered
// one, say) takes seconds to copy, so calls make it on their worker.
template <class T>
MatrixView<T> row_major(const ArrayView<T>& a, Matrix<T>& storage);

// A new array that takes over `values`, of the given shape.
template <class T>
PyObject* to_numpy(std::vector<T>&& values, std::initializer_list<intptr_t> shape);

// The same, with the elements read as NumPy type `numpy_type` of the same
// size (unsigned labels shown as int64, for instance).
template <class T>
PyObject* to_numpy_as(std::vector<T>&& values, int numpy_type, std::initializer_list<intptr_t> shape);

}  // namespace vesk::py
