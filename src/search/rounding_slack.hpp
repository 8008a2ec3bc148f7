// Triangle-inequality bounds over rounded distances.
//
// The trees bound the distances below a node by differences of stored and
// measured distances (|d - b| - m, say). With exact distances such a bound
// never exceeds a distance it covers, but every distance is rounded (a
// Euclidean one is a rounded square root of a rounded sum), so the bound
// can land a few units in the last place above the rounded distance of a
// point lying exactly on it: a point tied with the k-th distance, or at the
// radius. `rounded_lower_bound` lowers the bound by a slack covering those
// roundings: relative to `scale`, the sum of the distances the bound was
// built from (by the triangle inequality it also exceeds every distance the
// bound covers), and with an absolute part for underflow, which a square
// root lifts from the smallest normal value to its square root. The result
// never exceeds the rounded distance of a point it covers, for distances
// whose rounding error is a small multiple of the unit relative to the
// distance (sums of d terms, their square roots, maxima).
//
// Searches prune only when that lowered bound exceeds their limit, so the
// slack only makes them visit more; each visited point is still judged by
// its own distance, so results never depend on it.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

namespace vesk::search {

// Differences of measured distances, as the triangle inequality uses them.
// A measured +inf may be a sum that overflowed (Euclidean squares of 1e155,
// say) between points that lie far apart but not infinitely far, so it
// bounds nothing: a difference involving one prunes nothing. NaN stays NaN.
template <class T>
inline T distance_difference(T a, T b) {
    return std::isinf(a) || std::isinf(b) ? -std::numeric_limits<T>::infinity() : a - b;
}
template <class T>
inline T distance_gap(T a, T b) {
    return std::isinf(a) || std::isinf(b) ? T(0) : std::abs(a - b);
}

// The slack of distances of `dims` coordinates, its factor computed once
// for a search's many bounds.
template <class T>
struct RoundingSlack {
    T relative;

    explicit RoundingSlack(size_t dims)
        : relative(static_cast<T>(2 * dims + 40) * std::numeric_limits<T>::epsilon()) {}

    T operator()(T scale) const { return scale * relative + std::sqrt(std::numeric_limits<T>::min()); }

    // An infinite bound stays infinite (its slack is then infinite too,
    // and inf - inf would be NaN); a NaN bound or scale gives NaN, which
    // prunes nothing.
    T lower_bound(T lower, T scale) const {
        if (std::isinf(lower)) return lower;
        return lower - (*this)(scale);
    }
};

template <class T>
inline T rounding_slack(T scale, size_t dims) {
    return RoundingSlack<T>(dims)(scale);
}

template <class T>
inline T rounded_lower_bound(T lower, T scale, size_t dims) {
    return RoundingSlack<T>(dims).lower_bound(lower, scale);
}

}  // namespace vesk::search
