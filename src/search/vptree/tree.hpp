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

#include <cstddef>
#include <cstdint>
#include <vector>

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

// No point of the child can be nearer to the query than this, given the
// query's distance d to the parent's vantage point; 0 when d is NaN.
template <class T>
inline T vp_gap(const VpBounds<T>& b, T d) {
    if (d < b.min) return b.min - d;
    if (d > b.max) return d - b.max;
    return T(0);
}

}  // namespace vesk::search
