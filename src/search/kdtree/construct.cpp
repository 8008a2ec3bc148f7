#include "search/kdtree/construct.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/total_order.hpp"

namespace vesk::search {
namespace {

// select_split over a caller-owned scratch of (key, row) pairs: selecting
// over contiguous keys beats chasing rows. Keys compare by plain less-than
// with NaN after every number, a strict weak order even with NaN.
template <class T>
void select_with(std::span<uint32_t> positions, size_t lo, size_t hi, size_t axis, const MatrixView<T>& data,
                 std::vector<std::pair<T, uint32_t>>& keys) {
    if (hi - lo < 2) return;
    const size_t mid = lo + (hi - lo) / 2;
    keys.resize(hi - lo);
    for (size_t i = lo; i < hi; ++i) keys[i - lo] = {data(positions[i], axis), positions[i]};
    std::nth_element(keys.begin(), keys.begin() + static_cast<ptrdiff_t>(mid - lo), keys.end(),
                     [](const auto& a, const auto& b) { return nan_last_less(a.first, b.first); });
    for (size_t i = lo; i < hi; ++i) positions[i] = keys[i - lo].second;
}

template <class T>
struct Builder {
    const MatrixView<T>& data;
    KdTreeNodes<T>& tree;
    std::vector<uint32_t> permutation;
    std::vector<std::pair<T, uint32_t>> keys;  // scratch of the selection
    std::vector<double> sum, sumsq;

    // The axis of largest variance over the range's rows, the lowest axis on
    // a tie; a NaN variance never wins over the current choice.
    size_t split_axis(size_t lo, size_t hi) {
        const size_t d = data.cols;
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(sumsq.begin(), sumsq.end(), 0.0);
        for (size_t i = lo; i < hi; ++i) {
            const T* row = data.row(permutation[i]);
            for (size_t j = 0; j < d; ++j) {
                const double x = static_cast<double>(row[j]);
                sum[j] += x;
                sumsq[j] += x * x;
            }
        }
        const double m = static_cast<double>(hi - lo);
        size_t axis = 0;
        double best = 0;
        for (size_t j = 0; j < d; ++j) {
            const double mean = sum[j] / m;
            const double variance = sumsq[j] / m - mean * mean;
            if (j == 0 || variance > best) {
                if (j != 0) axis = j;
                best = variance;
            }
        }
        return axis;
    }

    // Recursion (left subtrees only) no deeper than the tree, whose ranges
    // halve by position whatever the coordinates: ceil(log2 n) <= 32 frames.
    void build(size_t lo, size_t hi) {
        while (lo < hi) {
            throw_if_cancelled();  // each node costs O(rows below it)
            const size_t axis = split_axis(lo, hi);
            const size_t mid = lo + (hi - lo) / 2;
            select_with(std::span<uint32_t>(permutation), lo, hi, axis, data, keys);
            const uint32_t p = permutation[mid];
            tree.points[mid] = p;
            tree.axes[mid] = static_cast<uint32_t>(axis);
            tree.splits[mid] = data(p, axis);
            build(lo, mid);
            lo = mid + 1;  // the right subtree, without another frame
        }
    }
};

}  // namespace

template <class T>
void select_split(std::span<uint32_t> positions, size_t lo, size_t hi, size_t axis, const MatrixView<T>& data) {
    std::vector<std::pair<T, uint32_t>> keys;
    select_with(positions, lo, hi, axis, data, keys);
}

template <class T>
KdTreeNodes<T> kd_tree_construct(const MatrixView<T>& data) {
    KdTreeNodes<T> tree;
    const size_t n = data.rows;
    tree.dims = data.cols;
    if (n > UINT32_MAX) throw InternalFault("data size exceeds kdsize capacity");
    if (n == 0) return tree;
    if (data.cols == 0) throw InternalFault("cannot index zero-dimensional points");
    tree.points.assign(n, 0);
    tree.axes.assign(n, 0);
    tree.splits.assign(n, T(0));
    Builder<T> b{data, tree, std::vector<uint32_t>(n), {}, std::vector<double>(data.cols), std::vector<double>(data.cols)};
    for (size_t i = 0; i < n; ++i) b.permutation[i] = static_cast<uint32_t>(i);
    b.build(0, n);
    return tree;
}

template void select_split<float>(std::span<uint32_t>, size_t, size_t, size_t, const MatrixView<float>&);
template void select_split<double>(std::span<uint32_t>, size_t, size_t, size_t, const MatrixView<double>&);
template KdTreeNodes<float> kd_tree_construct<float>(const MatrixView<float>&);
template KdTreeNodes<double> kd_tree_construct<double>(const MatrixView<double>&);

}  // namespace vesk::search
