// The minimum spanning tree of the distances between n points by Prim's
// algorithm, handed out only when it settles every single-link choice:
// no NaN, the tree's weights pairwise distinct, and every pair outside the
// tree strictly heavier than the heaviest edge on its tree path. Then, for
// any partition of the points into clusters, the lightest pair between two
// clusters is one tree edge and no other pair ties with it, so every
// minimum a single-link algorithm takes (globally or from one cluster) is
// unique, whatever its tie rule.
//
// Prim is watched for the three things that could break this: an update
// whose distance equals the key it meets (or a NaN), and an extraction
// whose minimal key is held by two points. If neither is seen and the tree
// weights are distinct, the tree has the property above: take a pair e
// outside the tree whose weight equals the heaviest edge f = (p, s) of its
// tree path, s joining through f. Cutting f splits the tree into a side X
// holding everything added before s and a side Y; the X end of e lies on a
// path of edges lighter than f to p, so it was in the tree when s was
// extracted (else that extraction would have had a key below w(f)). Then
// the Y end of e held key w(f) at that extraction: a second point at the
// minimal key, or, when it is s itself, an update that met its key.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "api/interrupt.hpp"
#include "cluster/hierarchical/edge_orders.hpp"
#include "cluster/hierarchical/prim_scan.hpp"

namespace vesk::hierarchical {

// The distances of n points twice over: `lower` in condensed order (the
// pair i > j at i(i-1)/2 + j) and, when the caller has it, `upper` in
// SciPy pdist order (the pair i < j at i(n-1) - i(i+1)/2 + j - 1), so that
// the distances from one point to all others are two contiguous runs.
template <class T>
struct TwoWayDistances {
    const T* lower;
    const T* upper;  // may be null: the pairs above a point are then read down its column
    size_t n;
};

// Prim's algorithm over n points. scan(v, key, from, smallest, met) takes
// point v into account: for every point j outside the tree (key[j] not
// NaN) with distance x to v, it lowers key[j] to x when x < key[j] (and
// sets from[j] = v), lowers `smallest` to the new key, and sets `met` when
// x == key[j] or x is NaN. The tree edges come in the order Prim adds them
// (a the point already in the tree), or nothing when a tie or a NaN was
// seen.
template <class T, class Scan>
std::optional<std::vector<MstEdge<T>>> prim_watching_ties(size_t n, Scan&& scan) {
    std::vector<MstEdge<T>> edges;
    if (n < 2) return edges;
    edges.reserve(n - 1);
    constexpr T inf = std::numeric_limits<T>::infinity();
    // key[j]: the smallest distance from j to the tree; NaN once j is in it,
    // which no comparison lets through.
    std::vector<T> key(n, inf);
    std::vector<uint32_t> from(n, 0);
    T* const k = key.data();
    size_t v = 0;
    k[0] = std::numeric_limits<T>::quiet_NaN();
    for (size_t step = 1; step < n; ++step) {
        T best = inf;
        bool met = false;
        scan(v, k, from.data(), best, met);
        // The next point: the one key at the minimum (two are a tie).
        bool tied = false;
        const size_t at = first_key_at(k, n, best, tied);
        if (met || tied || at == n) return std::nullopt;
        edges.push_back({from[at], at, best});
        k[at] = std::numeric_limits<T>::quiet_NaN();
        v = at;
    }
    std::vector<T> weights(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) weights[i] = edges[i].distance;
    std::sort(weights.begin(), weights.end());
    for (size_t i = 1; i < weights.size(); ++i)
        if (weights[i] == weights[i - 1]) return std::nullopt;
    return edges;
}

// The tree of a condensed matrix (and its pdist copy when there is one).
template <class T>
std::optional<std::vector<MstEdge<T>>> distinct_spanning_tree(const TwoWayDistances<T>& d) {
    const size_t n = d.n;
    const size_t check_every = std::max<size_t>(1, (size_t(1) << 20) / std::max<size_t>(n, 1));
    size_t step = 0;
    return prim_watching_ties<T>(n, [&](size_t v, T* k, uint32_t* f, T& best, bool& met) {
        if (++step % check_every == 0) throw_if_interrupted();
        const uint32_t from_v = static_cast<uint32_t>(v);
        prim_scan_run(d.lower + v * (v - 1) / 2, k, f, v, from_v, best, met);
        if (d.upper) {
            const T* run = d.upper + (v * (n - 1) - v * (v + 1) / 2 + v);  // the pairs (v, v + 1), ...
            prim_scan_run(run, k + v + 1, f + v + 1, n - 1 - v, from_v, best, met);
            return;
        }
        // Down the column: one cache line a value, so skip the tree.
        for (size_t j = v + 1; j < n; ++j)
            if (k[j] == k[j]) prim_take(d.lower[j * (j - 1) / 2 + v], k[j], f[j], from_v, best, met);
    });
}

}  // namespace vesk::hierarchical
