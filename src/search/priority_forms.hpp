// How the priority searchers measure a candidate: the Euclidean form (the
// square root of the eight-lane squared distance, for callers whose query
// is a cluster centre) or the metric form (the query context's metric).
// Both read the query first and check the row numbers they are given.
#pragma once

#include <cmath>
#include <cstdint>

#include "math/kernels.hpp"
#include "search/search_query.hpp"

namespace vesk::search {

template <class T>
struct EuclideanForm {
    static T distance(const SearchQuery<T>& q, uint64_t p) {
        const auto row = q.row(static_cast<size_t>(p));
        return std::sqrt(math::squared_distance_unrolled<T>(q.vector(), row));
    }
};

template <class T>
struct MetricForm {
    static T distance(const SearchQuery<T>& q, uint64_t p) {
        const auto row = q.row(static_cast<size_t>(p));
        return q.search_context->metric->compute(q.vector(), row);
    }
};

// d lies in the window [min_distance, max_distance]; a min_distance of 0
// means no lower end. NaN never lies in it.
template <class T>
inline bool in_window(T d, T max_distance, T min_distance) {
    return d <= max_distance && (min_distance == T(0) || d >= min_distance);
}

}  // namespace vesk::search
