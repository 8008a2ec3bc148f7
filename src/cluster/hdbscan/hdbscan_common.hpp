// What every HDBSCAN builder shares: the record they return, the core
// distances (densely from all rows, or through a kNN index) and the mutual
// reachability distance built from them.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "api/errors.hpp"
#include "cluster/hierarchical/edge_weight.hpp"
#include "cluster/hierarchical/input.hpp"
#include "cluster/hierarchical/merge_history.hpp"
#include "search/index.hpp"
#include "search/search_query.hpp"

namespace vesk::hdbscan {

template <class T>
struct HdbscanHierarchy {
    hierarchical::MergeHistory<T> history;  // n - 1 rows in height order
    std::vector<T> core_distances;           // one per point; n is its length
};

// max(core[a], core[b], d); +inf for a NaN distance d.
using hierarchical::mutual_reachability_distance;

// The core distance of a point whose min_points-th smallest distance is
// `kth`. NaN distances count as no neighbours and sort last, so a NaN there
// means fewer than min_points neighbours: +inf, as when min_points exceeds n.
template <class T>
inline T core_distance_from(T kth) {
    return kth != kth ? std::numeric_limits<T>::infinity() : kth;
}

// The frame's checks, before any distance is computed.
inline void check_hdbscan_input(uint64_t n, uint64_t min_points) {
    require(n > 0, "number of points must be positive");
    require(min_points > 0, "min_points must be greater than 0");
}

// The min_points-th smallest distance of every point to all points, itself
// included; +inf where fewer than min_points of them are numbers (so
// everywhere when min_points exceeds n).
template <class T>
std::vector<T> dense_core_distances(const hierarchical::RawInput<T>& input, uint64_t min_points);

// The same through kNN queries of the index (built on the context's rows);
// a point whose list holds fewer than min_points entries that are numbers
// gets +inf.
template <class T>
std::vector<T> index_core_distances(const search::SearchIndex& index, const search::SearchContext<T>& context,
                                    uint64_t min_points);

}  // namespace vesk::hdbscan
