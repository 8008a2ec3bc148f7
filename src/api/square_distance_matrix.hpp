// An n x n distance matrix stored row by row; entries (i, j) and (j, i)
// hold the same value.
#pragma once

#include <cstddef>
#include <vector>

#include "api/distance.hpp"
#include "api/matrix.hpp"

namespace vesk {

template <class T>
struct SquareDistanceMatrix {
    std::vector<T> values;  // n * n values
    size_t n = 0;

    T get(size_t i, size_t j) const { return values[i * n + j]; }
    const T* row(size_t i) const { return values.data() + i * n; }
};

// Every distance between the rows of `rows` (row-major) under `metric`. Each
// unordered pair is computed once as compute(row i, row c) with i <= c and
// mirrored; the diagonal holds compute(row i, row i). Runs on the current
// pool.
template <class T>
SquareDistanceMatrix<T> square_distances(const MatrixView<T>& rows, const DistanceMetric<T>& metric);

// The same values written into `values`, which holds n * n elements (for
// callers that own the result buffer; every element is written).
template <class T>
void square_distances_into(const MatrixView<T>& rows, const DistanceMetric<T>& metric, T* values);

// n * n; std::bad_alloc when n * n elements of element_size bytes cannot
// exist (more than PTRDIFF_MAX bytes).
size_t square_length(size_t n, size_t element_size);

// An n x n matrix read from a row-major view (rows must equal cols).
template <class T>
SquareDistanceMatrix<T> square_distances_from(const MatrixView<T>& matrix);

}  // namespace vesk
