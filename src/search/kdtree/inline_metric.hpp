// The k-d tree's three distances as inline objects, so that the search loop
// is compiled once per distance instead of calling through the metric's
// table at every node. Each computes exactly what the shared metric does
// (the same arithmetic from distance_terms); any other metric object is
// used through its table.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>

#include "api/distance_terms.hpp"
#include "api/surrogate.hpp"
#include "math/unroll.hpp"

namespace vesk::search {

template <class T>
struct SurrogateTerms {
    static T replace_term(T total, T old_term, T new_term) { return replace_surrogate_term(total, old_term, new_term); }
};

// The squared distance in the eight-lane order. Below eight coordinates that
// order is the plain sequential sum from +0, written out here so that the
// search's inner loop needs no call for the usual low dimensions.
// At exactly eight coordinates the eight-lane sum is written out here too
// (one term per lane), without the loop and the call.
template <class T>
inline T sq_distance(const T* a, const T* b, size_t n) {
    if (n == 8) return math::eight_lane_sum_in<T, 16>(a, b, 8, math::SquaredTerm{});
    if (n >= 8) return distance_terms::sqeuclidean(a, b, n);
    T s = T(0);
    for (size_t i = 0; i < n; ++i) {
        const T diff = a[i] - b[i];
        s = s + diff * diff;
    }
    return s;
}

// Besides compute, each inline metric splits a distance into partial(a, b)
// (the surrogate of the distance, before any square root) and finish(p),
// with finish(partial(a, b)) == compute(a, b) bit for bit; a search can
// then reject a far point on its partial value alone.

template <class T>
struct InlineEuclidean : SurrogateTerms<T> {
    T compute(std::span<const T> a, std::span<const T> b) const { return finish(partial(a, b)); }
    static T partial(std::span<const T> a, std::span<const T> b) {
        return sq_distance(a.data(), b.data(), std::min(a.size(), b.size()));
    }
    static T finish(T p) { return std::sqrt(p); }
    static constexpr bool partial_is_surrogate = true;
    static T coordinate_term(T x) { return x * x; }
    static T to_surrogate(T d) { return d * d; }
};

template <class T>
struct InlineSqEuclidean : SurrogateTerms<T> {
    T compute(std::span<const T> a, std::span<const T> b) const { return partial(a, b); }
    static T partial(std::span<const T> a, std::span<const T> b) {
        return sq_distance(a.data(), b.data(), std::min(a.size(), b.size()));
    }
    static T finish(T p) { return p; }
    static constexpr bool partial_is_surrogate = true;
    static T coordinate_term(T x) { return x * x; }
    static T to_surrogate(T d) { return d; }
};

template <class T>
struct InlineManhattan : SurrogateTerms<T> {
    T compute(std::span<const T> a, std::span<const T> b) const { return partial(a, b); }
    static T partial(std::span<const T> a, std::span<const T> b) {
        return distance_terms::manhattan(a.data(), b.data(), std::min(a.size(), b.size()));
    }
    static T finish(T p) { return p; }
    static constexpr bool partial_is_surrogate = true;
    static T coordinate_term(T x) { return std::abs(x); }
    static T to_surrogate(T d) { return d; }
};

// Any surrogate metric through its table.
template <class T>
struct TableSurrogate {
    const SurrogateMetric<T>& m;
    T compute(std::span<const T> a, std::span<const T> b) const { return m.compute(a, b); }
    T partial(std::span<const T> a, std::span<const T> b) const { return m.compute(a, b); }
    static T finish(T p) { return p; }
    // The partial value is the distance itself, not its surrogate.
    static constexpr bool partial_is_surrogate = false;
    T coordinate_term(T x) const { return m.coordinate_term(x); }
    T to_surrogate(T d) const { return m.to_surrogate(d); }
    T replace_term(T total, T old_term, T new_term) const { return m.replace_term(total, old_term, new_term); }
};

// Calls f(metric object) with the inline form of `metric` when it is one
// of the three shared instances.
template <class T, class F>
decltype(auto) with_inline_surrogate(const SurrogateMetric<T>& metric, F&& f) {
    if (&metric == surrogate_metric<T>(Distance::euclidean)) return f(InlineEuclidean<T>{});
    if (&metric == surrogate_metric<T>(Distance::sqeuclidean)) return f(InlineSqEuclidean<T>{});
    if (&metric == surrogate_metric<T>(Distance::manhattan)) return f(InlineManhattan<T>{});
    return f(TableSurrogate<T>{metric});
}

}  // namespace vesk::search
