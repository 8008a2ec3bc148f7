// Constants of the element type shared by the mixture models: each is the
// value of T nearest to the double written here, so float runs use the
// float32 roundings.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

namespace vesk::em {

// Machine epsilon: the floor of every mixing weight.
template <class T> constexpr T epsilon = std::numeric_limits<T>::epsilon();
template <class T> constexpr T ln_2pi = static_cast<T>(1.8378770664093453);
// Variance floor of the Gaussian models, also the weight threshold of the
// two-pass first pass and of the full-covariance online update.
template <class T> constexpr T min_variance = static_cast<T>(1e-10);
// Entries this far below the row maximum add nothing to the log-sum-exp.
template <class T> constexpr T lse_cutoff = static_cast<T>(-35.350506209);

// The larger of a and b, the other one when either is NaN.
template <class T> inline T max_ignoring_nan(T a, T b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? b : a;
}

template <class T> inline bool positive_finite(T x) { return x > T(0) && x < std::numeric_limits<T>::infinity(); }

// k^(-2/d), the factor that shrinks the data's spread to one component's.
template <class T> inline T spread_shrink(size_t k, size_t d) {
    return std::pow(static_cast<T>(k), T(-2) / static_cast<T>(d));
}

// 2 (d + 2) in T, formed as d + 2 added to itself: the variance prior's
// pseudo-count per unit of prior in the textbook and two-pass forms.
template <class T> inline T prior_scale(size_t d) {
    const T e = static_cast<T>(d + 2);
    return e + e;
}

}  // namespace vesk::em
