// Summation orders shared by every kernel and distance metric.
//
// The eight-lane order: with m = n rounded down to a multiple of 8, lane j
// adds the terms j, j+8, ... below m, every lane starting at +0; the lanes
// are then combined strictly left to right (+0 when m = 0) and the terms
// m..n-1 are added one at a time. The lanes are independent, so they are
// kept in vector registers without changing a single rounding.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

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

// Vectors of `Bytes` bytes of T, for the wider registers of the AVX
// instruction sets (see wide_lanes.hpp); 16 bytes is Simd<T>::V.
template <class T, size_t Bytes>
struct LaneVector;
template <>
struct LaneVector<float, 16> {
    using V = Floats4;
};
template <>
struct LaneVector<double, 16> {
    using V = Doubles2;
};
template <>
struct LaneVector<float, 32> {
    typedef float V __attribute__((vector_size(32)));
};
template <>
struct LaneVector<double, 32> {
    typedef double V __attribute__((vector_size(32)));
};
template <>
struct LaneVector<double, 64> {
    typedef double V __attribute__((vector_size(64)));
};

// term(x, y) summed over a[i], b[i], i < n, in the eight-lane order, the
// eight lanes in 8 / width vector registers of `Bytes` bytes each (at most
// eight lanes wide: the lanes are the same whatever the width, so every
// width gives the same value bit for bit). The term is written once for
// scalars and vectors (see the terms below). Always inlined, so that it
// takes the instruction set of its caller.
template <class T, size_t Bytes, class Term>
[[gnu::always_inline]] inline T eight_lane_sum_in(const T* a, const T* b, size_t n, Term term) {
    using V = typename LaneVector<T, Bytes>::V;
    constexpr size_t W = Bytes / sizeof(T), R = 8 / W;
    static_assert(W * R == 8);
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

// The same sum of a against four rows at once, into out[0..3]: four
// independent chains of additions keep the vector units busy where one
// chain waits on each addition. Each value is eight_lane_sum_in's.
template <class T, size_t Bytes, class Term>
[[gnu::always_inline]] inline void eight_lane_sums4_in(const T* a, const T* const* b, size_t n, Term term, T* out) {
    using V = typename LaneVector<T, Bytes>::V;
    constexpr size_t W = Bytes / sizeof(T), R = 8 / W;
    const size_t m = n & ~static_cast<size_t>(7);
    V lane[4][R] = {};
    // Unrolled, so that the accumulators stay in registers.
    for (size_t i = 0; i < m; i += 8)
#pragma GCC unroll 8
        for (size_t r = 0; r < R; ++r) {
            V x;
            std::memcpy(&x, a + i + r * W, sizeof(V));
#pragma GCC unroll 4
            for (size_t q = 0; q < 4; ++q) {
                V y;
                std::memcpy(&y, b[q] + i + r * W, sizeof(V));
                lane[q][r] = lane[q][r] + term(x, y);
            }
        }
    for (size_t q = 0; q < 4; ++q) {
        T s = T(0);
        if (m > 0) {
            s = lane[q][0][0];
            for (size_t j = 1; j < 8; ++j) s = s + lane[q][j / W][j % W];
        }
        for (size_t i = m; i < n; ++i) s = s + term(a[i], b[q][i]);
        out[q] = s;
    }
}

template <class T, class Term>
inline T eight_lane_sum(const T* a, const T* b, size_t n, Term term) {
    return eight_lane_sum_in<T, 16>(a, b, n, term);
}

// Absolute value of a scalar or of every lane (the sign bit cleared).
inline float abs_value(float x) { return std::abs(x); }
inline double abs_value(double x) { return std::abs(x); }
template <class V>
[[gnu::always_inline]] inline V abs_value(V x) {
    using Lane = std::remove_cvref_t<decltype(x[0])>;
    using Bits = std::conditional_t<sizeof(Lane) == 4, int32_t, int64_t>;
    typedef Bits B __attribute__((vector_size(sizeof(V))));
    const Bits mask = sizeof(Lane) == 4 ? Bits(0x7fffffff) : Bits(0x7fffffffffffffffLL);
    return reinterpret_cast<V>(reinterpret_cast<B>(x) & mask);
}

// The square of the rounded difference; which operand is subtracted first
// does not change it.
struct SquaredTerm {
    template <class V>
    [[gnu::always_inline]] V operator()(V x, V y) const {
        const V diff = x - y;
        return diff * diff;
    }
};

struct AbsTerm {
    template <class V>
    [[gnu::always_inline]] V operator()(V x, V y) const {
        return abs_value(x - y);
    }
};

struct ProductTerm {
    template <class V>
    V operator()(V x, V y) const {
        return x * y;
    }
};

// Sums of at least `wide_lanes_from` terms use the widest registers the
// processor offers when there are any wider than 16 bytes (the same value
// bit for bit; see wide_lanes.cpp).
inline constexpr size_t wide_lanes_from = 32;

template <class T>
using LaneSum = T (*)(const T*, const T*, size_t);

template <class T>
using LaneSums4 = void (*)(const T*, const T* const*, size_t, T*);

// The wide forms, or null when the processor has none (or the tests turned
// them off).
template <class T, class Term>
LaneSum<T> wide_lane_sum();
template <class T, class Term>
LaneSums4<T> wide_lane_sums4();

template <class T>
inline T squared_distance_lanes(const T* a, const T* b, size_t n) {
    if (n >= wide_lanes_from)
        if (const LaneSum<T> wide = wide_lane_sum<T, SquaredTerm>()) return wide(a, b, n);
    return eight_lane_sum(a, b, n, SquaredTerm{});
}

template <class T>
inline T abs_difference_lanes(const T* a, const T* b, size_t n) {
    if (n >= wide_lanes_from)
        if (const LaneSum<T> wide = wide_lane_sum<T, AbsTerm>()) return wide(a, b, n);
    return eight_lane_sum(a, b, n, AbsTerm{});
}

// Whether the wide forms are used (when the processor has them); returns
// the previous setting. For the tests, which compare both paths.
bool use_wide_lanes(bool on);

// The n x k matrix (n = P.rows, k = C.rows) in tiles of four points by
// eight centres; every value is the coordinate-order sum from +0. Each
// lane is one centre, so any register width gives the same values.
template <class T>
void point_center_sq_distances_tiled(const MatrixView<T>& P, const MatrixView<T>& C, size_t d, T* out);

// Its body for registers of `Bytes` bytes.
template <class T, size_t Bytes>
[[gnu::always_inline]] inline void point_center_tiles_in(const MatrixView<T>& P, const MatrixView<T>& C, size_t d,
                                                         T* out) {
    using V = typename LaneVector<T, Bytes>::V;
    constexpr size_t W = Bytes / sizeof(T), R = 8 / W;
    const size_t n = P.rows, k = C.rows;
    if (n == 0 || k == 0) return;
    // Points packed four at a time, coordinate-major inside a group.
    const size_t groups = (n + 3) / 4;
    std::vector<T> points(groups * 4 * d, T(0));
    for (size_t g = 0; g < groups; ++g) {
        T* packed = points.data() + g * 4 * d;
        for (size_t r = 0; r < 4 && 4 * g + r < n; ++r)
            for (size_t j = 0; j < d; ++j) packed[j * 4 + r] = P(4 * g + r, j);
    }
    std::vector<T> centres(8 * d);
    for (size_t h = 0; h < k; h += 8) {
        const size_t width = k - h < 8 ? k - h : 8;
        std::fill(centres.begin(), centres.end(), T(0));
        for (size_t s = 0; s < width; ++s)
            for (size_t j = 0; j < d; ++j) centres[j * 8 + s] = C(h + s, j);
        for (size_t g = 0; g < groups; ++g) {
            const T* packed = points.data() + g * 4 * d;
            const T* cc = centres.data();
            // 32 independent sums, each in coordinate order from +0, the
            // eight centres of a point side by side in vector lanes.
            V acc[4][R] = {};
            for (size_t j = 0; j < d; ++j) {
                V c[R];
#pragma GCC unroll 8
                for (size_t q = 0; q < R; ++q) std::memcpy(&c[q], cc + j * 8 + q * W, sizeof(V));
#pragma GCC unroll 4
                for (size_t r = 0; r < 4; ++r) {
                    const V p = V{} + packed[j * 4 + r];
#pragma GCC unroll 8
                    for (size_t q = 0; q < R; ++q) {
                        const V diff = p - c[q];
                        acc[r][q] = acc[r][q] + diff * diff;
                    }
                }
            }
            for (size_t r = 0; r < 4 && 4 * g + r < n; ++r) {
                T* row = out + (4 * g + r) * k + h;
                for (size_t s = 0; s < width; ++s) row[s] = acc[r][s / W][s % W];
            }
        }
    }
}

template <class T>
using PointCentreTiles = void (*)(const MatrixView<T>&, const MatrixView<T>&, size_t, T*);
template <class T>
PointCentreTiles<T> wide_point_centre_tiles();


}  // namespace vesk::math
