// How the priority searchers measure a candidate: the Euclidean form (the
// square root of the eight-lane squared distance, for callers whose query
// is a cluster centre) or the metric form (the query context's metric).
// Both read the query first and check the row numbers they are given.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "api/distance.hpp"
#include "api/distance_terms.hpp"
#include "math/unroll.hpp"
#include "search/search_query.hpp"

namespace vesk::search {

// Form::measure(q) gives a function of a point number equal to
// Form::distance(q, point), with what depends on the query alone read once.
template <class T>
struct EuclideanForm {
    static T distance(const SearchQuery<T>& q, uint64_t p) { return measure(q)(p); }
    struct Measure {
        const SearchQuery<T>& q;
        std::span<const T> v;
        T operator()(uint64_t p) const {
            const auto row = q.row(static_cast<size_t>(p));
            return std::sqrt(math::squared_distance_lanes<T>(v.data(), row.data(), std::min(v.size(), row.size())));
        }
    };
    static Measure measure(const SearchQuery<T>& q) { return {q, q.vector()}; }
    static bool triangle(const SearchQuery<T>&) { return true; }
};

// The shared Euclidean instance is measured here with its own formula,
// which spares the virtual call on the commonest metric; the value is the
// one compute() gives.
template <class T>
struct MetricForm {
    static T distance(const SearchQuery<T>& q, uint64_t p) { return measure(q)(p); }
    struct Measure {
        const SearchQuery<T>& q;
        std::span<const T> v;
        const DistanceMetric<T>* metric;
        bool euclidean;
        T operator()(uint64_t p) const {
            const auto row = q.row(static_cast<size_t>(p));
            if (euclidean) return distance_terms::euclidean<T>(v.data(), row.data(), std::min(v.size(), row.size()));
            return metric->compute(v, row);
        }
    };
    static Measure measure(const SearchQuery<T>& q) {
        static const DistanceMetric<T>* const euclidean = &distance_metric<T>(Distance::euclidean);
        const DistanceMetric<T>* metric = q.search_context->metric;
        return {q, q.vector(), metric, metric == euclidean};
    }
    // Whether the distance obeys the triangle inequality.
    static bool triangle(const SearchQuery<T>& q) { return q.search_context->metric->is_metric(); }
};

// d lies in the window [min_distance, max_distance]; a min_distance of 0
// means no lower end. NaN never lies in it.
template <class T>
inline bool in_window(T d, T max_distance, T min_distance) {
    return d <= max_distance && (min_distance == T(0) || d >= min_distance);
}

}  // namespace vesk::search
