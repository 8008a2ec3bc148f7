// k-nearest-neighbour and range searches of the cover tree.
//
// Dist: dist(point number) -> T, the distance from the query to that point
// (a PointDistance: its rows give the number of coordinates).
// Both prune with the distances the tree stores: a child by |d - its
// parent_dist| - its max_dist, a leaf by |d - its distance|, before paying
// for a distance of their own; a measured node by d - its max_dist. Each
// bound is lowered by its rounding slack (search/rounding_slack.hpp), so a
// point tied with the k-th distance or lying exactly at the radius is never
// pruned. Only a bound known to exceed the limit prunes: a NaN (a NaN row
// among the points, say) never hides the points below it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "search/candidate_queue.hpp"
#include "search/covertree/tree.hpp"
#include "search/knn_heap.hpp"
#include "search/kdtree/knn.hpp"
#include "search/knn_top.hpp"
#include "search/neighbor_order.hpp"
#include "search/rounding_slack.hpp"

namespace vesk::search {

// A node to expand in the range search, measured; `position` of its point
// when it is new, else CoverLink<T>::repeats_parent (not reported).
template <class T>
struct CoverPending {
    T distance;
    uint32_t node;
    uint32_t position;
};

// The queue of the kNN search and the stack of the range search, kept by the
// caller across the queries of a run (a chunk of a parallel pass), so that a
// query allocates only while they grow.
template <class T>
struct CoverScratch {
    NodeQueue<T, CoverEntry<T>> queue;
    std::vector<CoverPending<T>> stack;
};

template <class T>
const CoverNode<T>& cover_node(const CoverTreeNodes<T>& tree, uint32_t c) {
    require(c < tree.nodes.size(), "index out of bounds");
    return tree.nodes[c];
}

// The lower bounds of the distances below a node, lowered by their rounding
// slack. The scale of each is the sum of the distances it is built from,
// which bounds every distance below too.
//   node_bound: the node measured at distance w.
//   child_bound: a child of a node measured at w, before its own distance.
//   leaf_bound: a leaf of a node measured at w.
template <class T>
T cover_node_bound(T max_dist, T w, const RoundingSlack<T>& slack) {
    return slack.lower_bound(distance_difference(w, max_dist), std::abs(w) + std::abs(max_dist));
}
template <class T>
T cover_child_bound(T parent_dist, T max_dist, T w, const RoundingSlack<T>& slack) {
    return slack.lower_bound(distance_gap(w, parent_dist) - max_dist,
                             std::abs(w) + std::abs(parent_dist) + std::abs(max_dist));
}
template <class T>
T cover_leaf_bound(T distance, T w, const RoundingSlack<T>& slack) {
    return slack.lower_bound(distance_gap(w, distance), std::abs(w) + std::abs(distance));
}

// What a KnnTop search needs to skip points by their numbers: the smallest
// point number below each node, and each node's leaves by increasing point
// number (positions into its leaves, node after node from leaf_start[c]).
struct CoverIndexOrder {
    std::vector<uint64_t> min_below;
    std::vector<uint32_t> leaf_order;
    std::vector<size_t> leaf_start;
};

template <class T>
CoverIndexOrder cover_index_order(const CoverTreeNodes<T>& tree) {
    const size_t n = tree.nodes.size();
    const uint32_t* points = tree.subtree_points.data();
    CoverIndexOrder order;
    order.min_below.assign(n, UINT64_MAX);
    order.leaf_start.assign(n + 1, 0);
    for (size_t c = 0; c < n; ++c)
        order.leaf_start[c + 1] = order.leaf_start[c] + (tree.spans[c].leaves_end - tree.spans[c].leaves_begin);
    order.leaf_order.resize(order.leaf_start[n]);
    // Children are numbered after their parent: a backward pass sees every
    // child before its parent.
    for (size_t c = n; c-- > 0;) {
        const CoverSpan& span = tree.spans[c];
        const uint32_t* leaves = points + span.leaves_begin;
        const uint32_t count = span.leaves_end - span.leaves_begin;
        uint64_t m = tree.nodes[c].point;
        const auto first = order.leaf_order.begin() + static_cast<ptrdiff_t>(order.leaf_start[c]);
        for (uint32_t j = 0; j < count; ++j) {
            first[j] = j;
            m = std::min<uint64_t>(m, leaves[j]);
        }
        std::sort(first, first + static_cast<ptrdiff_t>(count),
                  [&](uint32_t a, uint32_t b) { return leaves[a] < leaves[b]; });
        for (uint32_t l = span.links_begin; l < span.links_end; ++l) {
            const uint32_t child = tree.links[l].node;
            require(child > c && child < n, "cover tree child numbered before its parent");
            m = std::min(m, order.min_below[child]);
        }
        order.min_below[c] = m;
    }
    return order;
}

// Best first: nodes leave the queue by the lower bound of their subtree and
// the search stops once that bound exceeds the heap's pruning bound. NaN
// distances are never offered to the heap. Heap: KnnHeap<T>, or KnnTop<T>
// with `order`, by which it skips the points and subtrees that cannot enter.
// `cap`, when finite, is a distance known not to be below the query's k-th
// distance (that of k points already measured): the search prunes against
// the smaller of it and the heap's bound, strictly as ever, so the heap
// still meets every point it keeps.
template <class T, class Dist, class Heap>
void cover_tree_knn_into(const CoverTreeNodes<T>& tree, const Dist& dist, Heap& heap, const CoverIndexOrder* order,
                         CoverScratch<T>& scratch, T cap = std::numeric_limits<T>::infinity()) {
    constexpr bool skips_by_index = std::is_same_v<Heap, KnnTop<T>>;
    constexpr uint32_t repeats_parent = CoverLink<T>::repeats_parent;
    const RoundingSlack<T> slack(dist.rows.cols);
    const uint32_t* points = tree.subtree_points.data();
    const T* leaf_distance = tree.leaf_distance.data();
    // Moved out of the scratch for the query, so that the loop does not
    // reach it through a reference at every step.
    NodeQueue<T, CoverEntry<T>> queue = std::move(scratch.queue);
    queue.clear();
    const CoverNode<T>& root = tree.nodes[0];
    const T w0 = dist(root.point);
    queue.push({cover_node_bound(root.max_dist, w0, slack), {w0, 0, true}});
    auto limit = [&] {
        const T b = heap.current_bound();
        return b < cap ? b : cap;
    };
    while (auto entry = queue.pop()) {
        const T bound = limit();
        if (entry->key > bound) break;
        const uint32_t id = entry->payload.node;
        if constexpr (skips_by_index) {
            if (heap.closed_above(order->min_below[id])) continue;
        }
        const CoverSpan& span = tree.spans[id];
        const T w = entry->payload.node_distance;
        if (entry->payload.report && w <= bound) heap.push(cover_node(tree, id).point, w);
        auto offer_leaf = [&](uint32_t j) {
            if (cover_leaf_bound(leaf_distance[j], w, slack) > bound) return;
            const T dl = dist(points[j]);
            if (dl <= bound) heap.push(points[j], dl);
        };
        if constexpr (skips_by_index) {
            for (size_t j = order->leaf_start[id]; j < order->leaf_start[id + 1]; ++j) {
                const uint32_t leaf = span.leaves_begin + order->leaf_order[j];
                if (heap.closed_above(points[leaf])) break;  // so are all later ones
                offer_leaf(leaf);
            }
        } else {
            for (uint32_t j = span.leaves_begin; j < span.leaves_end; ++j) offer_leaf(j);
        }
        const T child_bound = limit();
        for (uint32_t l = span.links_begin; l < span.links_end; ++l) {
            const CoverLink<T>& link = tree.links[l];
            if constexpr (skips_by_index) {
                if (heap.closed_above(order->min_below[link.node])) continue;
            }
            if (cover_child_bound(link.parent_dist, link.max_dist, w, slack) > child_bound) continue;
            // The child that repeats the node's point has its distance already.
            const bool repeats = link.position == repeats_parent;
            const T wc = repeats ? w : dist(points[link.position]);
            const T key = cover_node_bound(link.max_dist, wc, slack);
            if (!(key > child_bound)) queue.push({key, {wc, link.node, !repeats}});
        }
    }
    scratch.queue = std::move(queue);
}

template <class T, class Dist>
NeighborList<T> cover_tree_knn(const CoverTreeNodes<T>& tree, const Dist& dist, uint64_t k, CoverScratch<T>& scratch) {
    if (k == 0 || tree.nodes.empty()) return {};
    KnnHeap<T> heap(k, tree.points);
    cover_tree_knn_into(tree, dist, heap, static_cast<const CoverIndexOrder*>(nullptr), scratch);
    return std::move(heap).into_sorted();
}

template <class T, class Dist>
NeighborList<T> cover_tree_knn(const CoverTreeNodes<T>& tree, const Dist& dist, uint64_t k) {
    CoverScratch<T> scratch;
    return cover_tree_knn(tree, dist, k, scratch);
}

// The first k pairs of cover_tree_knn's list, by KnnTop; `order` from
// cover_index_order.
template <class T, class Dist>
NeighborList<T> cover_tree_knn_top(const CoverTreeNodes<T>& tree, const Dist& dist, uint64_t k,
                                   const CoverIndexOrder& order, CoverScratch<T>& scratch) {
    if (k == 0 || tree.nodes.empty()) return {};
    KnnTop<T> top(k, tree.points, least_distance<T>(dist.metric.kind()));
    cover_tree_knn_into(tree, dist, top, &order, scratch);
    return std::move(top).into_sorted();
}

// Every point within `radius` (inclusive; NaN never a hit), sorted by
// distance alone. Depth first with an explicit stack; equal distances keep
// the order found: a node's point, its leaves, then its children's
// subtrees, the last child first. A child is measured when its parent is
// expanded, and pushed only when its subtree may hold a hit; a child that
// repeats its node's point (every level of a self chain) takes the node's
// distance instead of measuring it again.
//
// Dist: dist.at(position, point), the distance to the point standing at
// that position of subtree_points (the position serves rows copied in tree
// order).
template <class T, class Dist>
void cover_tree_range_collect(const CoverTreeNodes<T>& tree, const Dist& dist, T radius, NeighborList<T>& hits,
                              CoverScratch<T>& scratch) {
    if (tree.nodes.empty()) return;
    constexpr uint32_t repeats_parent = CoverLink<T>::repeats_parent;
    const RoundingSlack<T> slack(dist.rows.cols);
    const uint32_t* points = tree.subtree_points.data();
    const T* leaf_distance = tree.leaf_distance.data();
    const CoverSpan* spans = tree.spans.data();
    const CoverLink<T>* links = tree.links.data();
    // A leaf is judged by its distance; with a split metric most leaves,
    // lying beyond the radius, are turned away on their partial value (as
    // in the k-d tree's range search) before it is finished.
    constexpr bool split = requires { dist.partial_at(size_t{0}, uint64_t{0}); };
    T limit = radius;
    if constexpr (split) limit = pruning_limit(dist.metric.to_surrogate(radius), dist.rows.cols);
    auto offer_leaf = [&](uint32_t j) {
        T e;
        if constexpr (split) {
            const T p = dist.partial_at(j, points[j]);
            if (p > limit) return;
            e = dist.metric.finish(p);
        } else {
            e = dist.at(j, points[j]);
        }
        if (e <= radius) hits.push_back({e, points[j]});
    };
    using Pending = CoverPending<T>;
    // Moved out of the scratch for the query, so that the loop does not
    // reach it through a reference at every step.
    std::vector<Pending> stack = std::move(scratch.stack);
    stack.clear();
    const T d0 = dist.at(0, points[0]);  // the root's point stands first
    if (!(cover_node_bound(tree.nodes[0].max_dist, d0, slack) > radius)) stack.push_back({d0, 0u, 0u});
    while (!stack.empty()) {
        const Pending top = stack.back();
        stack.pop_back();
        const T d = top.distance;
        if (top.position != repeats_parent && d <= radius) hits.push_back({d, points[top.position]});
        const CoverSpan& span = spans[top.node];
        for (uint32_t l = span.links_begin; l < span.links_end; ++l) {
            const CoverLink<T>& link = links[l];
            if (cover_child_bound(link.parent_dist, link.max_dist, d, slack) > radius) continue;
            const T dc = link.position == repeats_parent ? d : dist.at(link.position, points[link.position]);
            if (cover_node_bound(link.max_dist, dc, slack) > radius) continue;
            stack.push_back({dc, link.node, link.position});
        }
        for (uint32_t j = span.leaves_begin; j < span.leaves_end; ++j)
            if (!(cover_leaf_bound(leaf_distance[j], d, slack) > radius)) offer_leaf(j);
    }
    scratch.stack = std::move(stack);
}

template <class T, class Dist>
void cover_tree_range_collect(const CoverTreeNodes<T>& tree, const Dist& dist, T radius, NeighborList<T>& hits) {
    CoverScratch<T> scratch;
    cover_tree_range_collect(tree, dist, radius, hits, scratch);
}

template <class T, class Dist>
NeighborList<T> cover_tree_range(const CoverTreeNodes<T>& tree, const Dist& dist, T radius, CoverScratch<T>& scratch) {
    NeighborList<T> hits;
    cover_tree_range_collect(tree, dist, radius, hits, scratch);
    sort_by_distance_stable(hits);
    return hits;
}

}  // namespace vesk::search
