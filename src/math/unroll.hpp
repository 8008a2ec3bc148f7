// Summation orders shared by every kernel and distance metric.
//
// The eight-lane order: with m = n rounded down to a multiple of 8, lane j
// adds the terms j, j+8, ... below m, every lane starting at +0; the lanes
// are then combined strictly left to right (+0 when m = 0) and the terms
// m..n-1 are added one at a time. The lanes are independent, so the compiler
// may keep them in vector registers without changing a single rounding.
#pragma once

#include <cstddef>

#include "api/matrix.hpp"

namespace vesk::math {

// term(a[i], b[i]) summed over i < n in the eight-lane order.
template <class T, class Term>
inline T eight_lane_sum(const T* a, const T* b, size_t n, Term term) {
    const size_t m = n & ~static_cast<size_t>(7);
    T s = T(0);
    if (m > 0) {
        T lane[8] = {T(0), T(0), T(0), T(0), T(0), T(0), T(0), T(0)};
        for (size_t i = 0; i < m; i += 8)
            for (size_t j = 0; j < 8; ++j) lane[j] = lane[j] + term(a[i + j], b[i + j]);
        s = lane[0];
        for (size_t j = 1; j < 8; ++j) s = s + lane[j];
    }
    for (size_t i = m; i < n; ++i) s = s + term(a[i], b[i]);
    return s;
}

// The square of the rounded difference; which operand is subtracted first
// does not change it.
template <class T>
inline T squared_term(T x, T y) {
    const T diff = x - y;
    return diff * diff;
}

template <class T>
inline T squared_distance_lanes(const T* a, const T* b, size_t n) {
    return eight_lane_sum(a, b, n, squared_term<T>);
}

// The n x k matrix (n = P.rows, k = C.rows) in tiles of four points by
// eight centres; every value is the coordinate-order sum from +0.
template <class T>
void point_center_sq_distances_tiled(const MatrixView<T>& P, const MatrixView<T>& C, size_t d, T* out);

}  // namespace vesk::math
