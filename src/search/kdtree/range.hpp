// Range search of the k-d tree: every row within a radius, in neighbour
// order. As in the kNN search, the cell bound of a range is carried down
// the path (each far side replacing one axis term), and points are
// rejected on their partial distance where it exceeds the pruning limit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "api/errors.hpp"
#include "api/matrix.hpp"
#include "search/kdtree/knn.hpp"
#include "search/kdtree/tree.hpp"
#include "search/neighbor_order.hpp"

namespace vesk::search {

template <class T, class Metric, class Rows>
class KdRangeSearch {
public:
    KdRangeSearch(const KdTreeNodes<T>& tree, const Rows& rows, size_t cols, const Metric& metric,
                  std::span<const T> query, T radius, std::vector<T>& axis_offsets, NeighborList<T>& hits)
        : points_(tree.points.data()), axes_(tree.axes.data()), splits_(tree.splits.data()), size_(tree.size()),
          rows_(rows), cols_(cols), metric_(metric), query_(query), radius_(radius),
          limit_(pruning_limit(metric.to_surrogate(radius), tree.dims)), offsets_(axis_offsets.data()), hits_(hits) {}

    void run() {
        count_ = hits_.size();
        visit(0, size_, T(0));
        hits_.resize(count_);
    }

private:
    static constexpr size_t leaf_size = 8;

    // A point whose partial value exceeds the limit lies beyond the radius
    // (the limit's margin exceeds the rounding of the finished distance);
    // any other is decided by its distance.
    [[gnu::always_inline]] void offer(size_t position) {
        const T p = metric_.partial(query_, std::span<const T>(rows_(position), cols_));
        if constexpr (Metric::partial_is_surrogate) {
            if (p > limit_) return;
        }
        const T distance = metric_.finish(p);
        if (distance <= radius_) add_hit(distance, points_[position]);
    }

    // Hits are written into room made ahead (hits_ is cut to count_ at the
    // end), so that appending one is a store, not a call.
    [[gnu::always_inline]] void add_hit(T distance, uint32_t point) {
        if (count_ == hits_.size()) [[unlikely]]
            grow();
        hits_[count_++] = {distance, point};
    }

    [[gnu::noinline]] void grow() { hits_.resize(std::max<size_t>(64, 2 * hits_.size())); }

    // Recursion no deeper than the tree (ranges halve by position): <= 33.
    void visit(size_t lo, size_t hi, T cell_bound) {
        if (lo >= hi) return;
        if (cell_bound > limit_) return;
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
        if (!(diff <= 0)) std::swap(near_lo, far_lo), std::swap(near_hi, far_hi);
        visit(near_lo, near_hi, cell_bound);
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

    // The tree's arrays and the scratch as plain pointers (see KdKnnSearch).
    const uint32_t* points_;
    const uint32_t* axes_;
    const T* splits_;
    size_t size_;
    Rows rows_;
    size_t cols_;
    const Metric& metric_;
    std::span<const T> query_;
    T radius_;
    T limit_;
    T* offsets_;
    NeighborList<T>& hits_;
    size_t count_ = 0;
};

// Appends the hits to `hits` in the order the search meets them.
template <class T, class Metric, class Rows>
void kd_tree_range_collect(const KdTreeNodes<T>& tree, const Rows& rows, const MatrixView<T>& data,
                           const Metric& metric, std::span<const T> query, T radius, std::vector<T>& axis_offsets,
                           NeighborList<T>& hits) {
    if (std::signbit(radius) || std::isnan(radius) || tree.size() == 0) return;
    require(data.rows >= tree.size(), "assertion failed: index < dim");
    require(query.size() >= tree.dims && data.cols >= tree.dims, "index out of bounds: query has fewer coordinates than the tree");
    axis_offsets.assign(tree.dims, T(0));
    KdRangeSearch<T, Metric, Rows>(tree, rows, data.cols, metric, query, radius, axis_offsets, hits).run();
}

template <class T, class Metric, class Rows>
NeighborList<T> kd_tree_range_over(const KdTreeNodes<T>& tree, const Rows& rows, const MatrixView<T>& data,
                                   const Metric& metric, std::span<const T> query, T radius,
                                   std::vector<T>& axis_offsets) {
    NeighborList<T> hits;
    kd_tree_range_collect(tree, rows, data, metric, query, radius, axis_offsets, hits);
    sort_neighbours_stable(hits);
    return hits;
}

// Every row whose distance from `query` is at most `radius` (NaN is never a
// hit), in neighbour order; nothing for a radius with its sign bit set.
template <class T, class Metric>
NeighborList<T> kd_tree_range(const KdTreeNodes<T>& tree, const MatrixView<T>& data, const Metric& metric,
                              std::span<const T> query, T radius, std::vector<T>& axis_offsets) {
    return kd_tree_range_over(tree, RowsByNumber<T>{data, tree.points.data()}, data, metric, query, radius, axis_offsets);
}

// The same over the data rows laid out in tree order.
template <class T, class Metric>
NeighborList<T> kd_tree_range_ordered(const KdTreeNodes<T>& tree, const MatrixView<T>& ordered, const Metric& metric,
                                      std::span<const T> query, T radius, std::vector<T>& axis_offsets) {
    return kd_tree_range_over(tree, RowsByPosition<T>{ordered}, ordered, metric, query, radius, axis_offsets);
}

}  // namespace vesk::search
