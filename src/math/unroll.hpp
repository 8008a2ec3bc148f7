// Summation orders shared by every kernel and distance metric.
//
// The eight-lane order: with m = n rounded down to a multiple of 8, lane j
// adds the terms j, j+8, ... below m, every lane starting at +0; the lanes
// are then combined strictly left to right (+0 when m = 0) and the terms
// m..n-1 are added one at a time. The lanes are independent, so they are
// kept in vector registers without changing a single rounding.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api/matrix.hpp"

namespace vesk::math {

// One hardware vector register of T (16 bytes: 4 floats or 2 doubles) as a
// GCC vector; lane-wise arithmetic rounds every lane on its own exactly as
// scalar code would.
typedef float Floats4 __attribute__((vector_size(16)));
typedef double Doubles2 __attribute__((vector_size(16)));
typedef int32_t FloatBits4 __attribute__((vector_size(16)));
typedef int64_t DoubleBits2 __attribute__((vector_size(16)));

template <class T>
struct Simd;
template <>
struct Simd<float> {
    using V = Floats4;
    static constexpr size_t width = 4;
};
template <>
struct Simd<double> {
    using V = Doubles2;
    static constexpr size_t width = 2;
};

// term(x, y) summed over a[i], b[i], i < n, in the eight-lane order; the
// eight lanes live in 8 / width vector registers. The term is written once
// for scalars and vectors (see the terms below).
template <class T, class Term>
inline T eight_lane_sum(const T* a, const T* b, size_t n, Term term) {
    using V = typename Simd<T>::V;
    constexpr size_t W = Simd<T>::width, R = 8 / W;
    const size_t m = n & ~static_cast<size_t>(7);
    T s = T(0);
    if (m > 0) {
        V lane[R] = {};
        for (size_t i = 0; i < m; i += 8)
            for (size_t r = 0; r < R; ++r) {
                V x, y;
                std::memcpy(&x, a + i + r * W, sizeof(V));
                std::memcpy(&y, b + i + r * W, sizeof(V));
                lane[r] = lane[r] + term(x, y);
            }
        s = lane[0][0];
        for (size_t j = 1; j < 8; ++j) s = s + lane[j / W][j % W];
    }
    for (size_t i = m; i < n; ++i) s = s + term(a[i], b[i]);
    return s;
}

// Absolute value of a scalar or of every lane (the sign bit cleared).
inline float abs_value(float x) { return std::abs(x); }
inline double abs_value(double x) { return std::abs(x); }
inline Floats4 abs_value(Floats4 x) { return reinterpret_cast<Floats4>(reinterpret_cast<FloatBits4>(x) & 0x7fffffff); }
inline Doubles2 abs_value(Doubles2 x) {
    return reinterpret_cast<Doubles2>(reinterpret_cast<DoubleBits2>(x) & 0x7fffffffffffffffLL);
}

// The square of the rounded difference; which operand is subtracted first
// does not change it.
struct SquaredTerm {
    template <class V>
    V operator()(V x, V y) const {
        const V diff = x - y;
        return diff * diff;
    }
};

struct AbsTerm {
    template <class V>
    V operator()(V x, V y) const {
        return abs_value(x - y);
    }
};

struct ProductTerm {
    template <class V>
    V operator()(V x, V y) const {
        return x * y;
    }
};

template <class T>
inline T squared_distance_lanes(const T* a, const T* b, size_t n) {
    return eight_lane_sum(a, b, n, SquaredTerm{});
}

// The n x k matrix (n = P.rows, k = C.rows) in tiles of four points by
// eight centres; every value is the coordinate-order sum from +0.
template <class T>
void point_center_sq_distances_tiled(const MatrixView<T>& P, const MatrixView<T>& C, size_t d, T* out);

}  // namespace vesk::math
