// The orders in which the search-based single link and the searcher-based
// HDBSCAN take spanning-tree edges and per-component candidates. All three
// sorts are stable and rank a NaN distance after every number, which makes
// them total orders; on NaN-free input they are:
//   sort_mst_edges            distance, smaller endpoint, larger endpoint
//   sort_boruvka_edges        distance, a, b (as stored)
//   sort_component_candidates distance, point
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "api/total_order.hpp"
#include "cluster/hierarchical/stable_sort.hpp"
#include "search/neighbor_order.hpp"

namespace vesk::hierarchical {

template <class T>
struct MstEdge {
    uint64_t a;
    uint64_t b;
    T distance;
    friend bool operator==(const MstEdge&, const MstEdge&) = default;
};

template <class T>
struct ComponentCandidate {
    T distance;
    uint64_t point;
};

// The distance decides, NaN last; then (x1, x2) against (y1, y2).
template <class T>
inline bool distance_then_less(T dx, uint64_t x1, uint64_t x2, T dy, uint64_t y1, uint64_t y2) {
    const int c = search::compare_distance(dx, dy);
    if (c != 0) return c < 0;
    return x1 != y1 ? x1 < y1 : x2 < y2;
}

template <class T>
void sort_mst_edges(std::vector<MstEdge<T>>& edges) {
    stable_sort_by(edges, [](const MstEdge<T>& x, const MstEdge<T>& y) {
        return distance_then_less(x.distance, std::min(x.a, x.b), std::max(x.a, x.b), y.distance, std::min(y.a, y.b),
                                  std::max(y.a, y.b));
    });
}

template <class T>
void sort_boruvka_edges(std::vector<MstEdge<T>>& edges) {
    stable_sort_by(edges, [](const MstEdge<T>& x, const MstEdge<T>& y) {
        return distance_then_less(x.distance, x.a, x.b, y.distance, y.a, y.b);
    });
}

template <class T>
void sort_component_candidates(std::vector<ComponentCandidate<T>>& candidates) {
    stable_sort_by(candidates, [](const ComponentCandidate<T>& x, const ComponentCandidate<T>& y) {
        return distance_then_less(x.distance, x.point, 0, y.distance, y.point, 0);
    });
}

}  // namespace vesk::hierarchical
