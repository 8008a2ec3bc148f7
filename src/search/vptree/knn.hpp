// k-nearest-neighbour and range searches of the vantage-point tree.
//
// Dist: dist(point number) -> T, the distance from the query to that point.
// The kNN search visits a child only when its gap is at most the heap's
// pruning bound, so every point tied with the k-th distance is found; a
// NaN gap never compares "at most" and its child is skipped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/knn_heap.hpp"
#include "search/neighbor_order.hpp"
#include "search/vptree/tree.hpp"

namespace vesk::search {

template <class T, class Dist>
class VpKnnSearch {
public:
    VpKnnSearch(const VpTreeNodes<T>& tree, const Dist& dist, KnnHeap<T>& heap) : tree_(tree), dist_(dist), heap_(heap) {}

    T visit(size_t lo, size_t hi) {
        const uint32_t p = tree_.points[lo];
        const T d = dist_(p);
        T bound = heap_.push(p, d);
        if (lo + 1 >= hi) return bound;
        const size_t mid = vp_mid(lo, hi);
        const T g_out = vp_gap(tree_.bounds[mid], d);
        if (lo + 1 < mid) {
            const T g_in = vp_gap(tree_.bounds[lo + 1], d);
            if (g_in <= g_out) {
                if (g_in <= bound) bound = visit(lo + 1, mid);
                if (g_out <= bound) bound = visit(mid, hi);
            } else {
                if (g_out <= bound) bound = visit(mid, hi);
                if (g_in <= bound) bound = visit(lo + 1, mid);
            }
        } else if (g_out <= bound) {
            visit(mid, hi);
        }
        return heap_.current_bound();
    }

private:
    const VpTreeNodes<T>& tree_;
    const Dist& dist_;
    KnnHeap<T>& heap_;
};

// The k nearest points with every point tied with the k-th distance, in
// neighbour order; empty for k = 0.
template <class T, class Dist>
NeighborList<T> vp_tree_knn(const VpTreeNodes<T>& tree, const Dist& dist, uint64_t k) {
    if (k == 0 || tree.size() == 0) return {};
    KnnHeap<T> heap(k, tree.size());
    VpKnnSearch<T, Dist>(tree, dist, heap).visit(0, tree.size());
    return std::move(heap).into_sorted();
}

// Appends every (distance, point) of the subtree [lo, hi) within `radius`
// to `hits` in pre-order: a vantage point, then its inside subtree, then
// its outside subtree. A child is skipped only when its bounds are known to
// miss [d - radius, d + radius]: a NaN distance to the vantage point (a
// NaN row) leaves its subtree searched.
template <class T, class Dist>
void vp_tree_range(const VpTreeNodes<T>& tree, const Dist& dist, size_t lo, size_t hi, NeighborList<T>& hits, T radius) {
    while (lo < hi) {
        const uint32_t p = tree.points[lo];
        const T d = dist(p);
        if (d <= radius) hits.push_back({d, p});
        if (lo + 1 >= hi) return;
        const size_t mid = vp_mid(lo, hi);
        if (lo + 1 < mid) {
            const VpBounds<T>& b = tree.bounds[lo + 1];
            if (!(b.min > d + radius || d - radius > b.max)) vp_tree_range(tree, dist, lo + 1, mid, hits, radius);
        }
        const VpBounds<T>& b = tree.bounds[mid];
        if (b.min > d + radius || d - radius > b.max) return;
        lo = mid;
    }
}

// The whole tree's hits sorted by distance alone; equal distances keep the
// order of the search.
template <class T, class Dist>
NeighborList<T> vp_tree_range_sorted(const VpTreeNodes<T>& tree, const Dist& dist, T radius) {
    NeighborList<T> hits;
    vp_tree_range(tree, dist, 0, tree.size(), hits, radius);
    sort_by_distance_stable(hits);
    return hits;
}

}  // namespace vesk::search
