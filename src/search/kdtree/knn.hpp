// k-nearest-neighbour search of the k-d tree.
//
// Pruning works in the metric's surrogate units (squares for Euclidean, so
// no square root but inside `compute`): each axis keeps the largest term
// seen on the way down, and the bound of a far side replaces that axis's
// term. A side is skipped only when its bound is strictly greater than the
// heap's pruning bound, so every row tied with the k-th distance is found.
//
// Metric: compute(span a, span b), coordinate_term(x), to_surrogate(d),
// replace_term(total, old, new), all of T.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "api/errors.hpp"
#include "api/matrix.hpp"
#include "search/kdtree/small_knn_list.hpp"
#include "search/kdtree/tree.hpp"
#include "search/knn_heap.hpp"
#include "search/knn_top.hpp"

namespace vesk::search {

// Where a search reads the coordinates of the point at a tree position:
// the row of its number in the data rows, or (a copy of the same rows laid
// out in tree order) the row of the position itself, which keeps the rows
// a search touches close together in memory.
// Both hold plain pointers, so a search keeps them by value and reaches a
// row without going through the matrix.
template <class T>
struct RowsByNumber {
    RowsByNumber(const MatrixView<T>& data, const uint32_t* points)
        : base(data.data), stride(data.row_stride), points(points) {}
    const T* base;
    ptrdiff_t stride;
    const uint32_t* points;
    const T* operator()(size_t position) const { return base + static_cast<ptrdiff_t>(points[position]) * stride; }
};

template <class T>
struct RowsByPosition {
    explicit RowsByPosition(const MatrixView<T>& ordered) : base(ordered.data), stride(ordered.row_stride) {}
    const T* base;
    ptrdiff_t stride;
    const T* operator()(size_t position) const { return base + static_cast<ptrdiff_t>(position) * stride; }
};

// The limit a cell bound is pruned against, for the surrogate sb of the
// pruning distance. A distance is rounded (a Euclidean one is a rounded
// square root), so its surrogate can fall a few units in the last place
// below the cell bounds, also rounded and summed in another order, of points
// lying exactly at that distance: sqrt(3) squared is 2.9999999999999996.
// The margin covers those roundings (relative to the d axis terms and the
// path's replace_term steps, plus the smallest normal value for
// underflow), so such a point, a tie or a hit at the radius, is never
// pruned. It only makes the search visit more; every visited point is
// decided by its exact distance, so results do not depend on it.
template <class T>
inline T pruning_limit(T sb, size_t dims) {
    const T margin = static_cast<T>(2 * dims + 40) * std::numeric_limits<T>::epsilon();
    return (sb + sb * margin) + std::numeric_limits<T>::min();
}

// The smallest point number of each subtree, stored at the position of its
// node (the middle of its range): every position is the node of one range.
template <class T>
std::vector<uint32_t> kd_tree_min_below(const KdTreeNodes<T>& tree) {
    std::vector<uint32_t> min_below(tree.size());
    // Recursion no deeper than the tree: ceil(log2 n) + 1 <= 33 frames.
    auto fill = [&](auto& self, size_t lo, size_t hi) -> uint32_t {
        if (lo >= hi) return UINT32_MAX;
        const size_t mid = lo + (hi - lo) / 2;
        const uint32_t m = std::min({tree.points[mid], self(self, lo, mid), self(self, mid + 1, hi)});
        min_below[mid] = m;
        return m;
    };
    fill(fill, 0, tree.size());
    return min_below;
}

// Heap: KnnHeap<T> or SmallKnnList<T>, which behave alike, or KnnTop<T>
// with the subtrees' smallest point numbers (kd_tree_min_below), by which
// it skips subtrees that cannot enter.
template <class T, class Metric, class Rows, class Heap>
class KdKnnSearch {
public:
    // `cap`, when finite, is a distance known not to be below the query's
    // k-th distance (that of k points already measured): the search prunes
    // and rejects against the smaller of it and the heap's bound, strictly
    // as ever, so the heap still meets every point it keeps.
    KdKnnSearch(const KdTreeNodes<T>& tree, const Rows& rows, size_t cols, const Metric& metric,
                std::span<const T> query, Heap& heap, std::vector<T>& axis_offsets,
                const uint32_t* min_below = nullptr, T cap = std::numeric_limits<T>::infinity())
        : tree_(tree), points_(tree.points.data()), axes_(tree.axes.data()), splits_(tree.splits.data()),
          rows_(rows), cols_(cols), metric_(metric), query_(query), heap_(heap), offsets_(axis_offsets.data()),
          min_below_(min_below), cap_(cap) {
        set_bound(heap_.current_bound());
    }

    void run() { visit(0, tree_.size(), T(0)); }

private:
    static constexpr size_t leaf_size = 8;
    static constexpr bool skips_by_index = std::is_same_v<Heap, KnnTop<T>>;

    // The heap's bound b and its pruning limit (see pruning_limit), kept
    // here and refreshed only when the heap takes a point.
    void set_bound(T b) {
        if (cap_ < b) b = cap_;
        bound_ = b;
        limit_ = pruning_limit(metric_.to_surrogate(b), tree_.dims);
    }

    // Offers the point at a tree position to the heap. Most points lie
    // beyond the bound; the heap would turn them away unchanged, so they are
    // rejected here first: on the partial value when it exceeds the limit
    // (the margin exceeds the rounding of the finished distance, which then
    // exceeds the bound too), else on the distance itself. Only a point
    // with a distance not greater than the bound, or NaN, reaches the heap.
    void offer(size_t position) {
        if constexpr (skips_by_index) {
            if (heap_.closed_above(points_[position])) return;
        }
        const T p = metric_.partial(query_, std::span<const T>(rows_(position), cols_));
        if constexpr (Metric::partial_is_surrogate) {
            if (p > limit_) return;
        }
        const T distance = metric_.finish(p);
        if (distance > bound_) return;
        set_bound(heap_.push(points_[position], distance));
    }

    // Recursion no deeper than the tree (ranges halve by position): <= 33.
    void visit(size_t lo, size_t hi, T cell_bound) {
        if (lo >= hi) return;
        if (cell_bound > limit_) return;
        if constexpr (skips_by_index) {
            if (heap_.closed_above(min_below_[lo + (hi - lo) / 2])) return;
        }
        if (hi - lo <= leaf_size) {
            // A small subtree costs less to scan whole than to descend.
            for (size_t i = lo; i < hi; ++i) offer(i);
            return;
        }
        const size_t mid = lo + (hi - lo) / 2;
        offer(mid);
        const uint32_t a = axes_[mid];
        const T diff = query_[a] - splits_[mid];
        size_t near_lo = lo, near_hi = mid, far_lo = mid + 1, far_hi = hi;
        bool left_first = diff <= 0;
        if constexpr (skips_by_index) {
            // On the split both sides have the same bound: the one holding
            // the smaller point numbers first closes the list sooner on
            // duplicates.
            if (diff == 0 && lo < mid && mid + 1 < hi)
                left_first = min_below_[lo + (mid - lo) / 2] <= min_below_[mid + 1 + (hi - mid - 1) / 2];
        }
        if (!left_first) std::swap(near_lo, far_lo), std::swap(near_hi, far_hi);
        if (near_lo < near_hi) visit(near_lo, near_hi, cell_bound);
        if (far_lo >= far_hi) return;
        const T term = metric_.coordinate_term(diff);
        const T old = offsets_[a];
        const T now = term > old ? term : old;
        const T far_bound = metric_.replace_term(cell_bound, old, now);
        if (!(far_bound <= limit_)) return;
        offsets_[a] = now;
        visit(far_lo, far_hi, far_bound);
        offsets_[a] = old;
    }

    // The tree's arrays and the scratch as plain pointers: the search
    // stores doubles, which cannot change a pointer, so these stay in
    // registers or one load away.
    const KdTreeNodes<T>& tree_;
    const uint32_t* points_;
    const uint32_t* axes_;
    const T* splits_;
    Rows rows_;
    size_t cols_;
    const Metric& metric_;
    std::span<const T> query_;
    Heap& heap_;
    T* offsets_;
    const uint32_t* min_below_;
    T cap_;
    T bound_ = T(0);
    T limit_ = T(0);
};

// The whole list of kd_tree_knn_over (no `min_below`) into `out`, its room
// reused; `cap` as for KdKnnSearch. `axis_offsets` is left all zero.
template <class T, class Metric, class Rows>
void kd_tree_knn_into(const KdTreeNodes<T>& tree, const Rows& rows, size_t cols, const Metric& metric,
                      std::span<const T> query, uint64_t k, std::vector<T>& axis_offsets, T cap,
                      NeighborList<T>& out) {
    axis_offsets.assign(tree.dims, T(0));
    if (k <= SmallKnnList<T>::capacity) {
        SmallKnnList<T> list(k);
        KdKnnSearch<T, Metric, Rows, SmallKnnList<T>>(tree, rows, cols, metric, query, list, axis_offsets, nullptr,
                                                      cap).run();
        list.sorted_into(out);
        return;
    }
    KnnHeap<T> heap(k, tree.size());
    KdKnnSearch<T, Metric, Rows, KnnHeap<T>>(tree, rows, cols, metric, query, heap, axis_offsets, nullptr, cap).run();
    heap.sorted_into(out);
}

// The search with the candidate list that suits k (1 <= k): a small k
// keeps its pairs sorted in place, a larger one in a heap.
// With `min_below` (kd_tree_min_below) the list is only its first k pairs,
// found by KnnTop.
template <class T, class Metric, class Rows>
NeighborList<T> kd_tree_knn_over(const KdTreeNodes<T>& tree, const Rows& rows, size_t cols, const Metric& metric,
                                 std::span<const T> query, uint64_t k, std::vector<T>& axis_offsets,
                                 const uint32_t* min_below) {
    axis_offsets.assign(tree.dims, T(0));
    if (min_below) {
        // Its metrics (euclidean, sqeuclidean, manhattan) are never negative.
        KnnTop<T> top(k, tree.size(), T(0));
        KdKnnSearch<T, Metric, Rows, KnnTop<T>>(tree, rows, cols, metric, query, top, axis_offsets, min_below).run();
        return std::move(top).into_sorted();
    }
    NeighborList<T> out;
    kd_tree_knn_into(tree, rows, cols, metric, query, k, axis_offsets, std::numeric_limits<T>::infinity(), out);
    return out;
}

// The k nearest rows of `query` with every row tied with the k-th distance,
// in neighbour order; empty for k = 0 or an empty tree. `axis_offsets` is
// scratch of the search (resized to the tree's columns, left all zero).
// With `min_below` only the first k pairs of that list (see
// kd_tree_knn_over).
template <class T, class Metric>
NeighborList<T> kd_tree_knn(const KdTreeNodes<T>& tree, const MatrixView<T>& data, const Metric& metric,
                            std::span<const T> query, uint64_t k, std::vector<T>& axis_offsets,
                            const uint32_t* min_below = nullptr) {
    if (k == 0 || tree.size() == 0) return {};
    require(data.rows >= tree.size(), "assertion failed: index < dim");
    require(query.size() >= tree.dims && data.cols >= tree.dims, "index out of bounds: query has fewer coordinates than the tree");
    return kd_tree_knn_over(tree, RowsByNumber<T>{data, tree.points.data()}, data.cols, metric, query, k, axis_offsets,
                            min_below);
}

// The same search over `ordered`, the data rows laid out in tree order (row
// i holds the point at position i).
template <class T, class Metric>
NeighborList<T> kd_tree_knn_ordered(const KdTreeNodes<T>& tree, const MatrixView<T>& ordered, const Metric& metric,
                                    std::span<const T> query, uint64_t k, std::vector<T>& axis_offsets,
                                    const uint32_t* min_below = nullptr) {
    if (k == 0 || tree.size() == 0) return {};
    require(ordered.rows >= tree.size(), "assertion failed: index < dim");
    require(query.size() >= tree.dims && ordered.cols >= tree.dims, "index out of bounds: query has fewer coordinates than the tree");
    return kd_tree_knn_over(tree, RowsByPosition<T>{ordered}, ordered.cols, metric, query, k, axis_offsets, min_below);
}

}  // namespace vesk::search
