// How the search-based spanning-tree builders weigh an edge from point p to
// a neighbour q that the searcher met at raw distance d: the single link
// takes d itself, HDBSCAN the mutual reachability distance. `bound` turns
// the searcher's lower bound of the raw distances it has not yet reported
// into a lower bound of their weights; `floor` is where a search that
// restarts after an edge at `last` may begin.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vesk::hierarchical {

template <class T>
struct RawDistance {
    T operator()(uint64_t, uint64_t, T d) const { return d; }
    T bound(uint64_t, T peek) const { return peek; }
    T floor(T last) const { return last; }
};

// max(core[p], core[q], d); a NaN distance tells nothing of how near the
// points are, so it links them at +inf only, like an infinite one.
template <class T>
inline T mutual_reachability_distance(const std::vector<T>& core, uint64_t p, uint64_t q, T d) {
    if (d != d) return std::numeric_limits<T>::infinity();
    return std::fmax(std::fmax(core[p], core[q]), d);
}

template <class T>
struct MutualReachability {
    const std::vector<T>* core;
    T operator()(uint64_t p, uint64_t q, T d) const { return mutual_reachability_distance(*core, p, q, d); }
    T bound(uint64_t p, T peek) const { return std::fmax((*core)[p], peek); }
    // A point nearer than the last edge may still weigh more than it.
    T floor(T) const { return T(0); }
};

}  // namespace vesk::hierarchical
