// DBSCAN over the eps-neighbourhoods of a SearchIndex: clusters grown one
// at a time from their lowest core point, in point order.
#pragma once

#include <cstdint>
#include <vector>

#include "search/dispatch.hpp"

namespace vesk {

// Cluster number per point (0, 1, ... in the order of the clusters' first
// core points) or -1 for noise. A point is core when its neighbourhood,
// itself included, holds at least min_points points (0 is allowed); a
// border point takes the first cluster grown that reaches it.
template <class T>
std::vector<int64_t> run_dbscan(const search::SearchIndex& index, const search::SearchContext<T>& context, T eps,
                                uint64_t min_points);

}  // namespace vesk
