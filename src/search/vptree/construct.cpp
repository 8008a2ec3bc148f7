#include "search/vptree/construct.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "api/distance_terms.hpp"
#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/total_order.hpp"
#include "search/point_distance.hpp"

namespace vesk::search {

namespace {

template <class T>
struct Pair {
    T distance;
    uint32_t point;
};

template <class T, class Metric>
class VpBuilder {
public:
    VpBuilder(const MatrixView<T>& data, const Metric& metric, Pcg32& generator, VpTreeNodes<T>& tree)
        : data_(data), metric_(metric), generator_(generator), tree_(tree) {
        const size_t n = data.rows;
        order_.resize(n);
        for (size_t i = 0; i < n; ++i) order_[i] = static_cast<uint32_t>(i);
        pairs_.resize(n);
    }

    // Recursion depth: ranges halve by position (vp_mid) whatever the
    // distances (duplicates, geometric spacing), so at most the tree's
    // height, ceil(log2 n) + 1 <= 34 frames.
    void construct(size_t lo, size_t hi, T bound_min, T bound_max) {
        require(lo < hi, "assertion failed: left < right");
        throw_if_cancelled();  // each node costs O(rows below it)
        tree_.bounds[lo] = {bound_min, bound_max};
        if (hi - lo == 1) {
            tree_.points[lo] = order_[lo];
            return;
        }
        const uint32_t v = choose_vantage(lo, hi);
        std::swap(order_[lo], *std::find(order_.begin() + lo, order_.begin() + hi, v));
        tree_.points[lo] = v;

        // The other points by their distance from v; a stable sort keeps
        // equal distances (duplicates) in their order, NaN last.
        const auto first = pairs_.begin() + lo + 1, last = pairs_.begin() + hi;
        for (size_t j = lo + 1; j < hi; ++j) pairs_[j] = {distance(v, order_[j]), order_[j]};
        std::stable_sort(first, last, [](const Pair<T>& a, const Pair<T>& b) { return nan_last_less(a.distance, b.distance); });
        for (size_t j = lo + 1; j < hi; ++j) order_[j] = pairs_[j].point;

        const size_t mid = vp_mid(lo, hi);
        const VpBounds<T> inside = bounds_of(lo + 1, mid), outside = bounds_of(mid, hi);
        if (lo + 1 < mid) construct(lo + 1, mid, inside.min, inside.max);
        construct(mid, hi, outside.min, outside.max);
    }

private:
    T distance(uint32_t a, uint32_t b) const {
        return metric_.compute(std::span<const T>(data_.row(a), data_.cols), std::span<const T>(data_.row(b), data_.cols));
    }

    // Smallest and largest distance of pairs [a, b), NaN ignored.
    VpBounds<T> bounds_of(size_t a, size_t b) const {
        T lo = std::numeric_limits<T>::infinity(), hi = -std::numeric_limits<T>::infinity();
        for (size_t j = a; j < b; ++j) {
            lo = distance_terms::min_num(lo, pairs_[j].distance);
            hi = distance_terms::max_num(hi, pairs_[j].distance);
        }
        return {lo, hi};
    }

    // Small ranges take their first point. Larger ones draw five candidates
    // and take the one whose distances to the other four spread most around
    // their median (the first of equal spreads; a NaN spread never wins).
    uint32_t choose_vantage(size_t lo, size_t hi) {
        const size_t m = hi - lo;
        if (m <= 5) return order_[lo];
        const std::vector<size_t> offsets = sample_distinct_indices(generator_, m, 5);
        uint32_t candidates[5];
        for (size_t i = 0; i < 5; ++i) candidates[i] = order_[lo + offsets[i]];
        uint32_t best = candidates[0];
        T best_spread = -std::numeric_limits<T>::infinity();
        for (size_t i = 0; i < 5; ++i) {
            T d[4];
            size_t count = 0;
            for (size_t j = 0; j < 5; ++j)
                if (j != i) d[count++] = distance(candidates[i], candidates[j]);
            std::sort(d, d + 4, [](T a, T b) { return nan_last_less(a, b); });
            const T median = d[2];
            T spread = T(0);
            for (T x : d) spread += (x - median) * (x - median);
            spread /= T(4);
            if (spread > best_spread) {
                best_spread = spread;
                best = candidates[i];
            }
        }
        return best;
    }

    const MatrixView<T>& data_;
    const Metric& metric_;
    Pcg32& generator_;
    VpTreeNodes<T>& tree_;
    std::vector<uint32_t> order_;
    std::vector<Pair<T>> pairs_;  // scratch, indexed by position
};

}  // namespace

template <class T>
VpTreeNodes<T> vp_tree_build(const MatrixView<T>& data, const DistanceMetric<T>& metric, Pcg32& generator) {
    const size_t n = data.rows;
    if (n == 0) throw InternalFault("Data set must contain at least one point.");
    if (n > UINT32_MAX) throw InternalFault("Data set size exceeds vpsize capacity");
    const T nan = std::numeric_limits<T>::quiet_NaN();
    VpTreeNodes<T> tree;
    tree.points.assign(n, 0);
    tree.bounds.assign(n, {nan, nan});
    with_inline_metric(metric, [&](const auto& m) {
        VpBuilder<T, std::decay_t<decltype(m)>> builder(data, m, generator, tree);
        builder.construct(0, n, nan, nan);
    });
    return tree;
}

template VpTreeNodes<float> vp_tree_build<float>(const MatrixView<float>&, const DistanceMetric<float>&, Pcg32&);
template VpTreeNodes<double> vp_tree_build<double>(const MatrixView<double>&, const DistanceMetric<double>&, Pcg32&);

}  // namespace vesk::search
