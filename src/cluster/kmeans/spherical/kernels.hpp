// The numeric kernels of spherical k-means: the dot product in its fixed
// order (plain left to right from -0 below four coordinates, eight lanes
// from four on), the capped similarity and the half-angle similarity.
#pragma once

#include <cmath>
#include <cstddef>

#include "math/unroll.hpp"

namespace vesk::spherical {

// The eight-lane dot product in the widest registers the k-means kernels
// use (the same value bit for bit: each lane adds its own terms in order).
template <class T>
T wide_dot_product(const T* a, const T* b, size_t d);

// out[r] = dot_product(a, b[r], d) for r < 4, the four side by side in
// the wide registers.
template <class T>
void four_dot_products(const T* a, const T* const* b, size_t d, T* out);

template <class T>
inline T dot_product(const T* a, const T* b, size_t d) {
    if (d >= 8) return wide_dot_product(a, b, d);
    if (d < 4) {
        T s = T(-0.0);  // -0 + p is p exactly, so the first product is not added to a zero
        for (size_t i = 0; i < d; ++i) s = s + a[i] * b[i];
        return s;
    }
    return math::eight_lane_sum(a, b, d, math::ProductTerm{});
}

// Similarities above 1 (rows longer than unit length, rounding) count as
// 1; there is no lower cap and NaN stays NaN.
template <class T>
inline T cap_at_one(T s) {
    return s > T(1) ? T(1) : s;
}

// The cosine of half the angle between two unit centres whose dot product
// is s: in [0, 1] and never NaN.
template <class T>
inline T half_angle_sim(T s) {
    if (s > T(1)) return T(1);
    if (s > T(-1)) return std::sqrt((s + T(1)) * T(0.5));
    return T(0);
}

// sqrt(t) when t > 0, else 0 (zero, negative and NaN products add nothing).
template <class T>
inline T positive_root(T t) {
    return t > T(0) ? std::sqrt(t) : T(0);
}

}  // namespace vesk::spherical
