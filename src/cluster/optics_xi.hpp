// Xi extraction: flat clusters cut out of the reachability plot of an
// OPTICS result, between steep-down areas (where reachability drops by at
// least the factor 1 - xi) and later steep-up areas (where it rises so).
#pragma once

#include <cstdint>
#include <vector>

#include "cluster/optics.hpp"

namespace vesk {

// One label per point: candidate intervals labelled from the shortest to
// the longest, each taking the next id when it labels a point not labelled
// yet; -1 for points in no interval. xi must lie in (0, 1) and min_points
// be positive.
template <class T>
std::vector<int64_t> extract_xi(const OpticsResult<T>& result, T xi, uint64_t min_points);

}  // namespace vesk
