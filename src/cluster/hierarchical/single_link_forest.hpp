// The spanning forest that the search-based single link and the
// searcher-based HDBSCAN grow edge by edge: a union-find over the points
// (union by size, full path compression) that accepts an edge only when it
// joins two components and keeps the accepted edges, and the conversion of
// those edges into a merge history in merge order.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "api/errors.hpp"
#include "cluster/hierarchical/edge_orders.hpp"
#include "cluster/hierarchical/merge_history.hpp"
#include "cluster/hierarchical/union_find.hpp"

namespace vesk::hierarchical {

template <class T>
struct SingleLinkForest {
    std::vector<uint64_t> parent;  // a root is its own parent
    std::vector<uint64_t> size;    // points below a root, read at roots
    std::vector<MstEdge<T>> edges; // accepted edges, in acceptance order
    uint64_t n = 0;
    uint64_t accepted = 0;

    uint64_t find_root(uint64_t x) { return find_root_compressing(parent, x); }
    uint64_t component_size(uint64_t x) { return size[find_root(x)]; }
    bool complete() const { return accepted + 1 >= n; }
};

template <class T>
SingleLinkForest<T> new_single_link_forest(uint64_t n) {
    require(n > 0, "number of points must be positive");
    SingleLinkForest<T> f;
    f.parent.resize(n);
    for (uint64_t i = 0; i < n; ++i) f.parent[i] = i;
    f.size.assign(n, 1);
    f.edges.reserve(n - 1);
    f.n = n;
    return f;
}

// Accepts (a, b, distance) when it joins two components: the edge keeps the
// caller's orientation and the larger tree's root survives (a's on a tie).
template <class T>
bool add_mst_edge(SingleLinkForest<T>& f, uint64_t a, uint64_t b, T distance) {
    uint64_t ra = f.find_root(a);
    uint64_t rb = f.find_root(b);
    if (ra == rb) return false;
    f.edges.push_back({a, b, distance});
    ++f.accepted;
    if (f.size[ra] < f.size[rb]) std::swap(ra, rb);
    f.parent[rb] = ra;
    f.size[ra] += f.size[rb];
    return true;
}

// Components that no finite candidate joins (rows of NaN, or parts at
// +inf from each other) are tied to point 0's component at +inf, in the
// order of their smallest points, so that every history has n - 1 rows.
template <class T>
void join_remaining_components(SingleLinkForest<T>& f) {
    for (uint64_t p = 1; p < f.n && !f.complete(); ++p)
        add_mst_edge(f, 0, p, std::numeric_limits<T>::infinity());
}

// The accepted edges in merge order replayed into a history: each edge
// that joins two clusters makes the next row (current ids, smaller first).
template <class T>
MergeHistory<T> edges_to_merge_history(SingleLinkForest<T>&& forest) {
    SingleLinkForest<T> f = std::move(forest);
    const uint64_t n = f.n;
    MergeHistory<T> h = merge_history_with_capacity<T>(n > 1 ? n - 1 : 0);
    h.n = n;
    if (n <= 1) return h;
    sort_mst_edges(f.edges);
    std::vector<uint64_t> parent(2 * n - 1), size(2 * n - 1, 1);
    for (uint64_t i = 0; i < 2 * n - 1; ++i) parent[i] = i;
    for (const MstEdge<T>& e : f.edges) {
        const uint64_t ra = find_root_compressing(parent, e.a);
        const uint64_t rb = find_root_compressing(parent, e.b);
        if (ra == rb) continue;
        const uint64_t sum = size[ra] + size[rb];
        push_row(h, MergeRow<T>{std::min(ra, rb), std::max(ra, rb), e.distance, sum, no_prototype});
        const uint64_t c = n + h.rows() - 1;
        parent[ra] = parent[rb] = c;
        size[c] = sum;
        if (h.rows() == n - 1) break;
    }
    return h;
}

// The end of every search-based builder: complete the forest, then convert.
template <class T>
MergeHistory<T> finish_single_link(SingleLinkForest<T>&& forest) {
    join_remaining_components(forest);
    return edges_to_merge_history(std::move(forest));
}

}  // namespace vesk::hierarchical
