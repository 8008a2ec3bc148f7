// k-nearest-neighbour and range searches of the cover tree.
//
// Dist: dist(point number) -> T, the distance from the query to that point.
// Both prune with the distances the tree stores: a child by |d - its
// parent_dist| - its max_dist, a leaf by |d - its distance|, before paying
// for a distance of their own. Only a bound known to exceed the limit
// prunes: a NaN (a NaN row among the points, say) never hides the points
// below it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "search/candidate_queue.hpp"
#include "search/covertree/tree.hpp"
#include "search/knn_heap.hpp"
#include "search/neighbor_order.hpp"

namespace vesk::search {

template <class T>
const CoverNode<T>& cover_node(const CoverTreeNodes<T>& tree, uint32_t c) {
    require(c < tree.nodes.size(), "index out of bounds");
    return tree.nodes[c];
}

// Best first: nodes leave the queue by the lower bound of their subtree and
// the search stops once that bound exceeds the heap's pruning bound. NaN
// distances are never offered to the heap.
template <class T, class Dist>
NeighborList<T> cover_tree_knn(const CoverTreeNodes<T>& tree, const Dist& dist, uint64_t k) {
    if (k == 0 || tree.nodes.empty()) return {};
    KnnHeap<T> heap(k, tree.points);
    NodeQueue<T, CoverEntry<T>> queue;
    const CoverNode<T>& root = tree.nodes[0];
    const T w0 = dist(root.point);
    queue.push({w0 - root.max_dist, {w0, 0, true}});
    while (auto entry = queue.pop()) {
        const T bound = heap.current_bound();
        if (entry->key > bound) break;
        const CoverNode<T>& node = cover_node(tree, entry->payload.node);
        const T w = entry->payload.node_distance;
        if (entry->payload.report && w <= bound) heap.push(node.point, w);
        for (const CoverLeaf<T>& leaf : node.leaves) {
            if (std::abs(w - leaf.distance) > bound) continue;
            const T dl = dist(leaf.point);
            if (dl <= bound) heap.push(leaf.point, dl);
        }
        const T child_bound = heap.current_bound();
        for (const uint32_t c : node.children) {
            const CoverNode<T>& child = cover_node(tree, c);
            if (std::abs(w - child.parent_dist) - child.max_dist > child_bound) continue;
            const T wc = dist(child.point);
            if (!(wc - child.max_dist > child_bound))
                queue.push({wc - child.max_dist, {wc, c, child.point != node.point}});
        }
    }
    return std::move(heap).into_sorted();
}

// Every point within `radius` (inclusive; NaN never a hit), sorted by
// distance alone. Depth first with an explicit stack; equal distances keep
// the order found: a node's point, its leaves, then its children's
// subtrees, the last child first.
template <class T, class Dist>
NeighborList<T> cover_tree_range(const CoverTreeNodes<T>& tree, const Dist& dist, T radius) {
    NeighborList<T> hits;
    if (tree.nodes.empty()) return hits;
    std::vector<std::pair<uint32_t, bool>> stack{{0u, true}};
    while (!stack.empty()) {
        const auto [c, report] = stack.back();
        stack.pop_back();
        const CoverNode<T>& node = cover_node(tree, c);
        const T d = dist(node.point);
        if (d - node.max_dist > radius) continue;
        if (report && d <= radius) hits.push_back({d, node.point});
        for (const uint32_t h : node.children) {
            const CoverNode<T>& child = cover_node(tree, h);
            if (!(std::abs(d - child.parent_dist) - child.max_dist > radius))
                stack.push_back({h, child.point != node.point});
        }
        for (const CoverLeaf<T>& leaf : node.leaves) {
            if (std::abs(d - leaf.distance) > radius) continue;
            const T e = dist(leaf.point);
            if (e <= radius) hits.push_back({e, leaf.point});
        }
    }
    sort_by_distance_stable(hits);
    return hits;
}

}  // namespace vesk::search
