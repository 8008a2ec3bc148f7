// Numeric kernels over vectors and matrices of float or double.
//
// Every sum follows a fixed order so that results are reproducible bit for
// bit: the eight-lane order (lane j takes coordinates j, j+8, ... below the
// largest multiple of 8; lanes start at +0 and are combined left to right;
// the remaining coordinates are then added one by one) for d >= 4, and the
// plain left-to-right order for d < 4. Arithmetic stays in T, without fused
// multiply-add. Vectors are spans; `d` is the number of leading coordinates
// used, and every vector must hold at least d values.
#pragma once

#include <cstddef>
#include <span>

#include "api/matrix.hpp"

namespace vesk::math {

// Squared Euclidean distance over min(len a, len b) coordinates, eight-lane order.
template <class T> T squared_distance_unrolled(std::span<const T> a, std::span<const T> b);

// Reductions over the first d coordinates.
template <class T> T vec_squared_distance(std::span<const T> a, std::span<const T> b, size_t d);
template <class T> T vec_l1_distance(std::span<const T> a, std::span<const T> b, size_t d);
template <class T> T vec_dot(std::span<const T> a, std::span<const T> b, size_t d);

// Element-wise updates of the first d coordinates.
template <class T> void vec_add_assign(std::span<T> y, std::span<const T> x, size_t d);   // y += x
template <class T> void vec_sub_assign(std::span<T> y, std::span<const T> x, size_t d);   // y -= x
template <class T> void vec_scale(std::span<T> y, T s, size_t d);                          // y = s * y
template <class T> void vec_scaled_copy(std::span<T> out, std::span<const T> x, T s, size_t d);  // out = s * x
template <class T> void vec_axpy(std::span<T> y, std::span<const T> x, T s, size_t d);     // y = (s * x) + y

// out[i] = squared distance from v to row i of X over d coordinates, for
// i < out.size() (out.size() rows of X are read). Parallel from 1024 rows.
template <class T> void squared_distances_to_rows(std::span<const T> v, const MatrixView<T>& X, size_t d, std::span<T> out);

// The two forms the entry point above chooses between, on the calling
// thread: d <= 3 (terms added left to right; d = 0 gives -0 when the rows
// are contiguous, +0 otherwise) and d >= 4 (eight-lane sum for rows with
// unit column stride, coordinate-order sum for any other layout).
// out.size() rows are read; it must not exceed X.rows.
template <class T> void squared_distances_to_rows_scalar(std::span<const T> v, const MatrixView<T>& X, size_t d, std::span<T> out);
template <class T> void squared_distances_to_rows_unrolled(std::span<const T> v, const MatrixView<T>& X, size_t d, std::span<T> out);

// out[i * k + c] = squared distance from point i of P to centre c of C over
// d coordinates; out.size() must be P.rows * C.rows. Every value is the
// plain coordinate-order sum from +0 (-0 for d = 0 with standard layouts).
template <class T> void point_center_sq_distances(const MatrixView<T>& P, const MatrixView<T>& C, size_t d, std::span<T> out);

}  // namespace vesk::math
