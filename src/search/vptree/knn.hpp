// k-nearest-neighbour and range searches of the vantage-point tree.
//
// Dist: dist(point number) -> T, the distance from the query to that point
// (a PointDistance: its rows give the number of coordinates). Both searches
// skip a child only when its gap, lowered by the rounding slack
// (vp_rounded_gap), exceeds the limit: the heap's pruning bound or the
// radius. So every point tied with the k-th distance, or lying exactly at the
// radius, is found; a NaN gap (a NaN distance to the vantage point) prunes
// nothing.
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
    VpKnnSearch(const VpTreeNodes<T>& tree, const Dist& dist, KnnHeap<T>& heap)
        : tree_(tree), dist_(dist), heap_(heap), dims_(dist.rows.cols) {}

    // The nearer child (by the plain gap) goes first.
    T visit(size_t lo, size_t hi) {
        const uint32_t p = tree_.points[lo];
        const T d = dist_(p);
        T bound = heap_.push(p, d);
        if (lo + 1 >= hi) return bound;
        const size_t mid = vp_mid(lo, hi);
        const VpBounds<T>& b_out = tree_.bounds[mid];
        const T g_out = vp_gap(b_out, d);
        if (lo + 1 < mid) {
            const VpBounds<T>& b_in = tree_.bounds[lo + 1];
            const T g_in = vp_gap(b_in, d);
            if (g_in <= g_out) {
                if (reaches(b_in, d, bound)) bound = visit(lo + 1, mid);
                if (reaches(b_out, d, bound)) bound = visit(mid, hi);
            } else {
                if (reaches(b_out, d, bound)) bound = visit(mid, hi);
                if (reaches(b_in, d, bound)) bound = visit(lo + 1, mid);
            }
        } else if (reaches(b_out, d, bound)) {
            visit(mid, hi);
        }
        return heap_.current_bound();
    }

private:
    bool reaches(const VpBounds<T>& b, T d, T bound) const { return !(vp_rounded_gap(b, d, dims_) > bound); }

    const VpTreeNodes<T>& tree_;
    const Dist& dist_;
    KnnHeap<T>& heap_;
    size_t dims_;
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
// its outside subtree (pruning never changes the order of the points it
// keeps). A child is skipped only when its rounded gap is known to exceed
// the radius: a NaN distance to the vantage point (a NaN row) leaves its
// subtree searched.
template <class T, class Dist>
void vp_tree_range(const VpTreeNodes<T>& tree, const Dist& dist, size_t lo, size_t hi, NeighborList<T>& hits, T radius) {
    const size_t dims = dist.rows.cols;
    while (lo < hi) {
        const uint32_t p = tree.points[lo];
        const T d = dist(p);
        if (d <= radius) hits.push_back({d, p});
        if (lo + 1 >= hi) return;
        const size_t mid = vp_mid(lo, hi);
        if (lo + 1 < mid && !(vp_rounded_gap(tree.bounds[lo + 1], d, dims) > radius))
            vp_tree_range(tree, dist, lo + 1, mid, hits, radius);
        if (vp_rounded_gap(tree.bounds[mid], d, dims) > radius) return;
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
