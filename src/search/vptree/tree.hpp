// The vantage-point tree, stored implicitly in two flat arrays.
//
// The subtree over positions [lo, hi) has its vantage point at lo; with
// mid = (lo + hi) / 2 its inside child covers [lo + 1, mid) (absent when
// empty) and its outside child [mid, hi). The inside child holds the points
// nearer to the vantage point. bounds[c] at a child's first position c is
// the smallest and largest distance from the parent's vantage point to the
// child's points; the root's pair is (NaN, NaN) and never read.
//
// The tree keeps no rows: searches read them from the rows they are given.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "search/rounding_slack.hpp"

namespace vesk::search {

template <class T>
struct VpBounds {
    T min;
    T max;
};

template <class T>
struct VpTreeNodes {
    std::vector<uint32_t> points;     // point number at each position
    std::vector<VpBounds<T>> bounds;  // per position, see above

    size_t size() const { return points.size(); }
};

inline size_t vp_mid(size_t lo, size_t hi) { return lo + (hi - lo) / 2; }

// The end of the subtree that starts at position `start` of a tree of n
// positions (each position starts exactly one subtree), by descent from
// the root.
inline size_t vp_subtree_end(size_t n, size_t start) {
    size_t lo = 0, hi = n;
    while (lo != start) {
        const size_t mid = vp_mid(lo, hi);
        if (start < mid) {
            ++lo;
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return hi;
}

// No point of the child can be nearer to the query than this, given the
// query's distance d to the parent's vantage point; 0 when d is NaN or
// when an infinite distance makes the bound unknown (distance_difference).
template <class T>
inline T vp_gap(const VpBounds<T>& b, T d) {
    if (d < b.min) return distance_gap(b.min, d);
    if (d > b.max) return distance_gap(d, b.max);
    return T(0);
}

// vp_gap lowered by its rounding slack (search/rounding_slack.hpp): no point
// of the child has a rounded distance below it. Every such distance is at
// most d + b.max, so those two make the scale. `dims` is the number of
// coordinates the distances sum over.
template <class T>
inline T vp_rounded_gap(const VpBounds<T>& b, T d, size_t dims) {
    return rounded_lower_bound(vp_gap(b, d), std::abs(d) + std::abs(b.max), dims);
}

}  // namespace vesk::search
