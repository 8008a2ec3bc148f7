// Range search of the k-d tree: every row within a radius, in neighbour
// order. The cell bound of a range is the sum of the per-axis terms, taken
// afresh at each visited range.
#pragma once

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
        : tree_(tree), rows_(rows), cols_(cols), metric_(metric), query_(query), radius_(radius),
          surrogate_radius_(pruning_limit(metric.to_surrogate(radius), tree.dims)), offsets_(axis_offsets), hits_(hits) {}

    void run() { visit(0, tree_.size()); }

private:
    T cell_bound() const {
        T c = T(0);
        for (T term : offsets_) c = metric_.replace_term(c, T(0), term);
        return c;
    }

    void offer(size_t position) {
        const T distance = metric_.compute(query_, std::span<const T>(rows_(position), cols_));
        if (distance <= radius_) hits_.push_back({distance, tree_.points[position]});
    }

    // Recursion no deeper than the tree (ranges halve by position): <= 33.
    void visit(size_t lo, size_t hi) {
        if (lo >= hi) return;
        const T c = cell_bound();
        if (c > surrogate_radius_) return;
        if (hi - lo <= 8) {
            // A small subtree costs less to scan whole than to descend.
            for (size_t i = lo; i < hi; ++i) offer(i);
            return;
        }
        const size_t mid = lo + (hi - lo) / 2;
        offer(mid);
        const uint32_t a = tree_.axes[mid];
        const T diff = query_[a] - tree_.splits[mid];
        size_t near_lo = lo, near_hi = mid, far_lo = mid + 1, far_hi = hi;
        if (!(diff <= 0)) std::swap(near_lo, far_lo), std::swap(near_hi, far_hi);
        visit(near_lo, near_hi);
        if (far_lo >= far_hi) return;
        const T term = metric_.coordinate_term(diff);
        const T old = offsets_[a];
        const T now = term > old ? term : old;
        if (!(metric_.replace_term(c, old, now) <= surrogate_radius_)) return;
        offsets_[a] = now;
        visit(far_lo, far_hi);
        offsets_[a] = old;
    }

    const KdTreeNodes<T>& tree_;
    const Rows& rows_;
    size_t cols_;
    const Metric& metric_;
    std::span<const T> query_;
    T radius_;
    T surrogate_radius_;
    std::vector<T>& offsets_;
    NeighborList<T>& hits_;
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
