// The estimators that read nothing but the sorted distances from a point to
// its neighbours. Each takes L, the distances of the first m entries of the
// point's neighbour list (the point itself first, at distance 0), in the
// element type T, and works in float64 on the values widened as read.
//
// W is L from its first valid distance (0 < d < inf) on: the point and its
// duplicates go. Undefined estimates are NaN.
#pragma once

#include <cstddef>
#include <limits>
#include <span>

namespace vesk::intrinsic_dimensionality {

template <class T>
inline bool valid_distance(T d) {
    return d > T(0) && d < std::numeric_limits<T>::infinity();
}

// W: the tail of L from its first valid distance.
template <class T>
std::span<const T> working_list(std::span<const T> L) {
    size_t f = 0;
    while (f < L.size() && !valid_distance(L[f])) ++f;
    return L.subspan(f);
}

template <class T> double hill_estimate(std::span<const T> L);
template <class T> double agg_hill_estimate(std::span<const T> L);
template <class T> double mom_estimate(std::span<const T> L);
template <class T> double lmoments_estimate(std::span<const T> L);
template <class T> double pwm_estimate(std::span<const T> L);
template <class T> double pwm2_estimate(std::span<const T> L);
template <class T> double rv_estimate(std::span<const T> L);
template <class T> double zipf_estimate(std::span<const T> L);
// The generalized expansion dimension: the median over the anchors of the
// median rank-to-distance log ratio against every later neighbour.
template <class T> double ged_estimate(std::span<const T> L);

}  // namespace vesk::intrinsic_dimensionality
