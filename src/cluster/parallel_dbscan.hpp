// DBSCAN with its range queries on the shared pool: core points marked in
// parallel, joined in parallel through a union-find forest over the core
// points, numbered by their lowest core point, and every other point
// labelled by the nearest core point of its neighbourhood.
#pragma once

#include <cstdint>
#include <vector>

#include "search/dispatch.hpp"

namespace vesk {

// Cluster number per point or -1 for noise; min_points must be positive.
// The same labels as run_dbscan on core points and noise; a border point
// takes the cluster of the first core point in its own neighbourhood
// (nearest first). The labels do not depend on the pool's size.
template <class T>
std::vector<int64_t> run_parallel_dbscan(const search::SearchIndex& index, const search::SearchContext<T>& context,
                                         T eps, uint64_t min_points);

}  // namespace vesk
