// Sorting and selection of long lists of distances that stop promptly when
// poll() throws: large ranges are split by three-way partitions around a
// median of three, with a poll after each, and only ranges of at most a
// million values go to std::sort or std::nth_element. Values equal to the
// pivot are in place after their partition, so every step makes progress.
// NaN goes last (it is moved behind the numbers before they are ordered).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "evaluation/cluster/internal/helpers.hpp"

namespace vesk::eval {

using DistanceIt = std::vector<double>::iterator;

namespace detail {

constexpr ptrdiff_t small_range = ptrdiff_t(1) << 20;

// [b, lo) below the pivot, [lo, hi) equal to it, [hi, e) above it.
inline std::pair<DistanceIt, DistanceIt> three_way(DistanceIt b, DistanceIt e) {
    double first = *b, middle = *(b + (e - b) / 2), last = *(e - 1);
    if (middle < first) std::swap(first, middle);
    if (last < middle) std::swap(middle, last);
    if (middle < first) std::swap(first, middle);
    const double pivot = middle;
    const DistanceIt lo = std::partition(b, e, [&](double v) { return v < pivot; });
    const DistanceIt hi = std::partition(lo, e, [&](double v) { return !(pivot < v); });
    return {lo, hi};
}

}  // namespace detail

// Moves every NaN behind the numbers; returns the end of the numbers.
inline DistanceIt numbers_first(DistanceIt b, DistanceIt e) {
    return std::partition(b, e, [](double v) { return !std::isnan(v); });
}

// Sorts numbers (no NaN) ascending.
inline void sort_numbers(DistanceIt b, DistanceIt e, Poll poll) {
    while (e - b > detail::small_range) {
        const auto [lo, hi] = detail::three_way(b, e);
        poll();
        // The smaller side by recursion, the larger one in this loop.
        if (lo - b < e - hi) {
            sort_numbers(b, lo, poll);
            b = hi;
        } else {
            sort_numbers(hi, e, poll);
            e = lo;
        }
    }
    std::sort(b, e);
}

// Puts the value of rank nth (b <= nth < e) of numbers (no NaN) in place,
// smaller ones before it and larger ones after it.
inline void select_number(DistanceIt b, DistanceIt nth, DistanceIt e, Poll poll) {
    while (e - b > detail::small_range) {
        const auto [lo, hi] = detail::three_way(b, e);
        poll();
        if (nth < lo) e = lo;
        else if (nth >= hi) b = hi;
        else return;
    }
    std::nth_element(b, nth, e);
}

}  // namespace vesk::eval
