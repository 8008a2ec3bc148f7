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
#include "search/knn_top.hpp"
#include "search/neighbor_order.hpp"
#include "search/rounding_slack.hpp"

namespace vesk::search {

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
T cover_node_bound(const CoverNode<T>& node, T w, size_t dims) {
    return rounded_lower_bound(distance_difference(w, node.max_dist), std::abs(w) + std::abs(node.max_dist), dims);
}
template <class T>
T cover_child_bound(const CoverNode<T>& child, T w, size_t dims) {
    return rounded_lower_bound(distance_gap(w, child.parent_dist) - child.max_dist,
                               std::abs(w) + std::abs(child.parent_dist) + std::abs(child.max_dist), dims);
}
template <class T>
T cover_leaf_bound(const CoverLeaf<T>& leaf, T w, size_t dims) {
    return rounded_lower_bound(distance_gap(w, leaf.distance), std::abs(w) + std::abs(leaf.distance), dims);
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
    CoverIndexOrder order;
    order.min_below.assign(n, UINT64_MAX);
    order.leaf_start.assign(n + 1, 0);
    for (size_t c = 0; c < n; ++c) order.leaf_start[c + 1] = order.leaf_start[c] + tree.nodes[c].leaves.size();
    order.leaf_order.resize(order.leaf_start[n]);
    // Children are numbered after their parent: a backward pass sees every
    // child before its parent.
    for (size_t c = n; c-- > 0;) {
        const CoverNode<T>& node = tree.nodes[c];
        uint64_t m = node.point;
        const auto first = order.leaf_order.begin() + static_cast<ptrdiff_t>(order.leaf_start[c]);
        for (uint32_t j = 0; j < node.leaves.size(); ++j) {
            first[j] = j;
            m = std::min(m, node.leaves[j].point);
        }
        std::sort(first, first + static_cast<ptrdiff_t>(node.leaves.size()),
                  [&](uint32_t a, uint32_t b) { return node.leaves[a].point < node.leaves[b].point; });
        for (const uint32_t child : node.children) {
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
                         T cap = std::numeric_limits<T>::infinity()) {
    constexpr bool skips_by_index = std::is_same_v<Heap, KnnTop<T>>;
    const size_t dims = dist.rows.cols;
    NodeQueue<T, CoverEntry<T>> queue;
    const CoverNode<T>& root = tree.nodes[0];
    const T w0 = dist(root.point);
    queue.push({cover_node_bound(root, w0, dims), {w0, 0, true}});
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
        const CoverNode<T>& node = cover_node(tree, id);
        const T w = entry->payload.node_distance;
        if (entry->payload.report && w <= bound) heap.push(node.point, w);
        auto offer_leaf = [&](const CoverLeaf<T>& leaf) {
            if (cover_leaf_bound(leaf, w, dims) > bound) return;
            const T dl = dist(leaf.point);
            if (dl <= bound) heap.push(leaf.point, dl);
        };
        if constexpr (skips_by_index) {
            for (size_t j = order->leaf_start[id]; j < order->leaf_start[id + 1]; ++j) {
                const CoverLeaf<T>& leaf = node.leaves[order->leaf_order[j]];
                if (heap.closed_above(leaf.point)) break;  // so are all later ones
                offer_leaf(leaf);
            }
        } else {
            for (const CoverLeaf<T>& leaf : node.leaves) offer_leaf(leaf);
        }
        const T child_bound = limit();
        for (const uint32_t c : node.children) {
            if constexpr (skips_by_index) {
                if (c < order->min_below.size() && heap.closed_above(order->min_below[c])) continue;
            }
            const CoverNode<T>& child = cover_node(tree, c);
            if (cover_child_bound(child, w, dims) > child_bound) continue;
            // The child that repeats the node's point has its distance already.
            const T wc = child.point == node.point ? w : dist(child.point);
            const T key = cover_node_bound(child, wc, dims);
            if (!(key > child_bound)) queue.push({key, {wc, c, child.point != node.point}});
        }
    }
}

template <class T, class Dist>
NeighborList<T> cover_tree_knn(const CoverTreeNodes<T>& tree, const Dist& dist, uint64_t k) {
    if (k == 0 || tree.nodes.empty()) return {};
    KnnHeap<T> heap(k, tree.points);
    cover_tree_knn_into(tree, dist, heap, static_cast<const CoverIndexOrder*>(nullptr));
    return std::move(heap).into_sorted();
}

// The first k pairs of cover_tree_knn's list, by KnnTop; `order` from
// cover_index_order.
template <class T, class Dist>
NeighborList<T> cover_tree_knn_top(const CoverTreeNodes<T>& tree, const Dist& dist, uint64_t k,
                                   const CoverIndexOrder& order) {
    if (k == 0 || tree.nodes.empty()) return {};
    KnnTop<T> top(k, tree.points, least_distance<T>(dist.metric.kind()));
    cover_tree_knn_into(tree, dist, top, &order);
    return std::move(top).into_sorted();
}

// Every point within `radius` (inclusive; NaN never a hit), sorted by
// distance alone. Depth first with an explicit stack; equal distances keep
// the order found: a node's point, its leaves, then its children's
// subtrees, the last child first. A child that repeats its node's point
// (every level of a self chain) takes the node's distance instead of
// measuring it again.
template <class T, class Dist>
void cover_tree_range_collect(const CoverTreeNodes<T>& tree, const Dist& dist, T radius, NeighborList<T>& hits) {
    if (tree.nodes.empty()) return;
    const size_t dims = dist.rows.cols;
    struct Pending {
        uint32_t node;
        bool report;
        bool measured;
        T distance;
    };
    std::vector<Pending> stack{{0u, true, false, T(0)}};
    while (!stack.empty()) {
        const Pending top = stack.back();
        stack.pop_back();
        const CoverNode<T>& node = cover_node(tree, top.node);
        const T d = top.measured ? top.distance : dist(node.point);
        if (cover_node_bound(node, d, dims) > radius) continue;
        if (top.report && d <= radius) hits.push_back({d, node.point});
        for (const uint32_t h : node.children) {
            const CoverNode<T>& child = cover_node(tree, h);
            if (cover_child_bound(child, d, dims) > radius) continue;
            const bool same = child.point == node.point;
            stack.push_back({h, !same, same, d});
        }
        for (const CoverLeaf<T>& leaf : node.leaves) {
            if (cover_leaf_bound(leaf, d, dims) > radius) continue;
            const T e = dist(leaf.point);
            if (e <= radius) hits.push_back({e, leaf.point});
        }
    }
}

template <class T, class Dist>
NeighborList<T> cover_tree_range(const CoverTreeNodes<T>& tree, const Dist& dist, T radius) {
    NeighborList<T> hits;
    cover_tree_range_collect(tree, dist, radius, hits);
    sort_by_distance_stable(hits);
    return hits;
}

}  // namespace vesk::search
