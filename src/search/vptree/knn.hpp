// k-nearest-neighbour and range searches of the vantage-point tree.
//
// Dist: dist.at(position, point number) -> T, the distance from the query to
// the point at that tree position (a PointDistance or an OrderedDistance:
// its rows give the number of coordinates). Both searches
// skip a child only when its gap, lowered by the rounding slack
// (vp_rounded_gap), exceeds the limit: the heap's pruning bound or the
// radius. So every point tied with the k-th distance, or lying exactly at the
// radius, is found; a NaN gap (a NaN distance to the vantage point) prunes
// nothing.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "search/knn_heap.hpp"
#include "search/knn_top.hpp"
#include "search/neighbor_order.hpp"
#include "search/vptree/tree.hpp"

namespace vesk::search {

// The smallest point number of each subtree, at the subtree's first
// position (its vantage point's).
template <class T>
std::vector<uint32_t> vp_tree_min_below(const VpTreeNodes<T>& tree) {
    std::vector<uint32_t> min_below(tree.size());
    // Recursion no deeper than the tree: ceil(log2 n) + 1 <= 34 frames.
    auto fill = [&](auto& self, size_t lo, size_t hi) -> uint32_t {
        uint32_t m = tree.points[lo];
        if (lo + 1 < hi) {
            const size_t mid = vp_mid(lo, hi);
            if (lo + 1 < mid) m = std::min(m, self(self, lo + 1, mid));
            m = std::min(m, self(self, mid, hi));
        }
        min_below[lo] = m;
        return m;
    };
    if (tree.size() != 0) fill(fill, 0, tree.size());
    return min_below;
}

// Heap: KnnHeap<T>, or KnnTop<T> with the subtrees' smallest point numbers
// (vp_tree_min_below), by which it skips subtrees that cannot enter.
// `cap`, when finite, is a distance known not to be below the query's k-th
// distance (that of k points already measured): children are pruned
// against the smaller of it and the heap's bound, strictly as ever, so the
// heap still meets every point it keeps.
template <class T, class Dist, class Heap = KnnHeap<T>>
class VpKnnSearch {
public:
    VpKnnSearch(const VpTreeNodes<T>& tree, const Dist& dist, Heap& heap, const uint32_t* min_below = nullptr,
                T cap = std::numeric_limits<T>::infinity())
        : tree_(tree), dist_(dist), heap_(heap), dims_(dist.rows.cols), min_below_(min_below), cap_(cap) {}

    // The nearer child (by the plain gap) goes first. Recursion no deeper
    // than the tree, whose ranges halve by position: <= 34 frames.
    T visit(size_t lo, size_t hi) {
        if constexpr (std::is_same_v<Heap, KnnTop<T>>) {
            if (heap_.closed_above(min_below_[lo])) return heap_.current_bound();
        }
        const uint32_t p = tree_.points[lo];
        const T d = dist_.at(lo, p);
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
    bool reaches(const VpBounds<T>& b, T d, T bound) const {
        return !(vp_rounded_gap(b, d, dims_) > (bound < cap_ ? bound : cap_));
    }

    const VpTreeNodes<T>& tree_;
    const Dist& dist_;
    Heap& heap_;
    size_t dims_;
    const uint32_t* min_below_;
    T cap_;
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

// The first k pairs of vp_tree_knn's list, by KnnTop; `min_below` from
// vp_tree_min_below.
template <class T, class Dist>
NeighborList<T> vp_tree_knn_top(const VpTreeNodes<T>& tree, const Dist& dist, uint64_t k, const uint32_t* min_below) {
    if (k == 0 || tree.size() == 0) return {};
    KnnTop<T> top(k, tree.size(), least_distance<T>(dist.metric.kind()));
    VpKnnSearch<T, Dist, KnnTop<T>>(tree, dist, top, min_below).visit(0, tree.size());
    return std::move(top).into_sorted();
}

// Appends every (distance, point) of the subtree [lo, hi) within `radius`
// to `hits` in pre-order: a vantage point, then its inside subtree, then
// its outside subtree (pruning never changes the order of the points it
// keeps). A child is skipped only when its rounded gap is known to exceed
// the radius: a NaN distance to the vantage point (a NaN row) leaves its
// subtree searched. Recursion (inside children only) no deeper than the
// tree: <= 34 frames.
template <class T, class Dist>
void vp_tree_range(const VpTreeNodes<T>& tree, const Dist& dist, size_t lo, size_t hi, NeighborList<T>& hits, T radius) {
    const size_t dims = dist.rows.cols;
    // A small subtree costs less to scan whole than to prune: its points in
    // position order are the order the descent meets them.
    constexpr size_t scan_below = 16;
    while (lo < hi) {
        if (hi - lo <= scan_below) {
            for (size_t i = lo; i < hi; ++i) {
                const uint32_t p = tree.points[i];
                const T d = dist.at(i, p);
                if (d <= radius) hits.push_back({d, p});
            }
            return;
        }
        const uint32_t p = tree.points[lo];
        const T d = dist.at(lo, p);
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
