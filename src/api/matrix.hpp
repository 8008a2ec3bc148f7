// Small 2-D arrays: a borrowed strided view and an owned row-major matrix.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "api/interrupt.hpp"

namespace vesk {

// Read-only view of rows x cols elements; strides are counted in elements
// and may be negative or zero.
template <class T>
struct MatrixView {
    const T* data = nullptr;
    size_t rows = 0;
    size_t cols = 0;
    ptrdiff_t row_stride = 0;
    ptrdiff_t col_stride = 1;

    static MatrixView row_major(const T* data, size_t rows, size_t cols) {
        return {data, rows, cols, static_cast<ptrdiff_t>(cols), 1};
    }

    const T& operator()(size_t i, size_t j) const {
        return data[static_cast<ptrdiff_t>(i) * row_stride + static_cast<ptrdiff_t>(j) * col_stride];
    }
    // Rows are contiguous runs of `cols` values one after the other.
    bool is_row_major() const {
        return rows <= 1 ? (col_stride == 1 || cols <= 1)
                         : (row_stride == static_cast<ptrdiff_t>(cols) && (col_stride == 1 || cols <= 1));
    }
    // Row i as a contiguous run; only valid when column stride is 1.
    const T* row(size_t i) const { return data + static_cast<ptrdiff_t>(i) * row_stride; }
    bool empty() const { return rows == 0 || cols == 0; }
};

// Owned row-major rows x cols matrix.
template <class T>
struct Matrix {
    size_t rows = 0;
    size_t cols = 0;
    std::vector<T> values;

    Matrix() = default;
    Matrix(size_t r, size_t c, T fill = T()) : rows(r), cols(c), values(r * c, fill) {}

    T* row(size_t i) { return values.data() + i * cols; }
    const T* row(size_t i) const { return values.data() + i * cols; }
    T& operator()(size_t i, size_t j) { return values[i * cols + j]; }
    const T& operator()(size_t i, size_t j) const { return values[i * cols + j]; }
    MatrixView<T> view() const { return MatrixView<T>::row_major(values.data(), rows, cols); }
};

// A row-major copy of any view.
template <class T>
Matrix<T> to_matrix(const MatrixView<T>& v) {
    Matrix<T> m(v.rows, v.cols);
    for (size_t i = 0; i < v.rows; ++i)
        for (size_t j = 0; j < v.cols; ++j) m(i, j) = v(i, j);
    return m;
}

// Fills `storage` with rows x cols values, row i written by copy_row(i, out)
// into its run `out`, about a million values per step, each step after a
// test for an interrupt: a large array in another layout (a Fortran-ordered
// one, say) takes seconds to copy. The vector grows over each step (its
// zeros written while they are cached) before the step is copied.
template <class T, class CopyRow>
void copy_rows_in_steps(size_t rows, size_t cols, Matrix<T>& storage, CopyRow&& copy_row) {
    storage = Matrix<T>();
    storage.values.reserve(rows * cols);
    storage.rows = rows;
    storage.cols = cols;
    const size_t rows_per_step = std::max<size_t>(1, (size_t(1) << 20) / std::max<size_t>(1, cols));
    for (size_t i = 0; i < rows;) {
        throw_if_interrupted();
        const size_t end = std::min(rows, i + rows_per_step);
        storage.values.resize(end * cols);
        for (; i < end; ++i) copy_row(i, storage.row(i));
    }
}

// A row-major view of the same rows: the view itself when it already is
// one, else a view of `storage`, which receives a copy made in steps.
template <class T>
MatrixView<T> to_standard_layout(const MatrixView<T>& v, Matrix<T>& storage) {
    if (v.empty() || v.is_row_major()) return MatrixView<T>::row_major(v.data, v.rows, v.cols);
    copy_rows_in_steps(v.rows, v.cols, storage, [&](size_t i, T* out) {
        for (size_t j = 0; j < v.cols; ++j) out[j] = v(i, j);
    });
    return storage.view();
}

}  // namespace vesk
