// OPTICS: the cluster ordering of the points over their eps-neighbourhoods,
// with reachability and core distances, and DBSCAN-style labels at eps.
#pragma once

#include <cstdint>
#include <vector>

#include "search/dispatch.hpp"

namespace vesk {

// The record of one run; every vector but `ordering` is indexed by point.
template <class T>
struct OpticsResult {
    std::vector<uint64_t> ordering;  // the points in the order of their expansion
    std::vector<T> reachability;     // +inf for a point that started an expansion
    std::vector<T> core_distance;    // NaN for a point with fewer than min_points neighbours
    std::vector<int64_t> predecessor;  // -1 exactly where the reachability is +inf
    std::vector<int64_t> labels;     // clusters at eps along the ordering, -1 noise
};

// min_points must be positive; the core distance is the min_points-th
// smallest neighbour distance, the point itself counted.
template <class T>
OpticsResult<T> run_optics(const search::SearchIndex& index, const search::SearchContext<T>& context, T eps,
                           uint64_t min_points);

}  // namespace vesk
