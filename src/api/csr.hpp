// Read-only view of a sparse matrix in compressed sparse row form, taken
// from a SciPy csr_matrix and validated once when it was made:
// indptr[0] = 0, 0 <= indptr[r] <= indptr[r+1] <= nnz for every row, and
// every column index inside a row range lies in 0..ncols-1. Column indices
// need not be sorted or distinct; entries beyond indptr[nrows] are never
// reached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

#include "api/matrix.hpp"

namespace vesk {

// An index array of int32 or int64 values, read in place.
struct CsrIndexArray {
    bool wide = false;           // int64 values; int32 otherwise
    const void* values = nullptr;
    size_t count = 0;

    int64_t operator[](size_t k) const {
        return wide ? static_cast<const int64_t*>(values)[k] : static_cast<const int32_t*>(values)[k];
    }
};

template <class T>
struct CsrMatrix {
    const T* data = nullptr;  // nnz values
    size_t nnz = 0;
    CsrIndexArray indices;    // nnz column indices
    CsrIndexArray indptr;     // nrows + 1 row offsets
    size_t nrows = 0;
    size_t ncols = 0;

    size_t row_begin(size_t r) const { return static_cast<size_t>(indptr[r]); }
    size_t row_end(size_t r) const { return static_cast<size_t>(indptr[r + 1]); }
    size_t column(size_t s) const { return static_cast<size_t>(indices[s]); }

    // f(column, value) for every stored entry of row r, in stored order.
    template <class F>
    void for_each_in_row(size_t r, F&& f) const {
        for (size_t s = row_begin(r), end = row_end(r); s < end; ++s) f(column(s), data[s]);
    }

    // Row r written into `out` (ncols values): zeros, then every stored
    // entry in order, so a repeated column keeps its last value.
    void densify_row(size_t r, std::span<T> out) const {
        for (T& x : out) x = T(0);
        for_each_in_row(r, [&](size_t c, T v) { out[c] = v; });
    }
};

// A new row-major nrows x ncols copy; std::bad_alloc when the shape (which
// the matrix only states, it stores no zeros) is too large to exist.
template <class T>
Matrix<T> csr_to_dense(const CsrMatrix<T>& m) {
    const size_t most = static_cast<size_t>(PTRDIFF_MAX) / sizeof(T);
    if (m.ncols != 0 && m.nrows > most / m.ncols) throw std::bad_alloc();
    Matrix<T> dense(m.nrows, m.ncols);
    for (size_t r = 0; r < m.nrows; ++r) m.densify_row(r, std::span<T>(dense.row(r), m.ncols));
    return dense;
}

}  // namespace vesk
