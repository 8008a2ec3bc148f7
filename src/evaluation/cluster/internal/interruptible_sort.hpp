// Sorting and selection of long lists of distances that stop promptly when
// poll() throws. Large ranges are split by Hoare partitions around a median
// of three, which count the elements they look at and poll after every
// million; only ranges of at most 64Ki values (a few milliseconds) go to
// std::sort or std::nth_element. Each partition puts its pivot in its final
// place, so every step makes progress, and values equal to the pivot stop
// both scans, so equal values split evenly. Crafted input can still make
// every pivot one of the smallest values; a range split 2 log2(n) times
// deep is heap sorted instead, so the work stays O(n log n) for any input.
// NaN goes last (it is moved behind the numbers before they are ordered).
// Sorted numbers are the same values in the same order however the ranges
// were split and sorted (bit for bit unless the list holds both -0.0 and
// 0.0, whose order among themselves is unspecified; the distances sorted
// here are square roots of sums of squares, never -0.0).
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <utility>

#include "evaluation/poll.hpp"

namespace vesk::eval {

namespace detail {

constexpr ptrdiff_t small_range = ptrdiff_t(1) << 16;
// Partitions [b, e) (at least three values) around the median of its
// first, middle and last values: returns p with [b, p) not above *p and
// (p, e) not below it.
template <class It>
It partition_at_pivot(It b, It e, PollEvery& budget) {
    const It m = b + (e - b) / 2, l = e - 1;
    if (*m < *b) std::iter_swap(m, b);
    if (*l < *m) std::iter_swap(l, m);
    if (*m < *b) std::iter_swap(m, b);
    // The pivot goes first; it stops the downward scan, and the largest of
    // the three, last, stops the upward one.
    std::iter_swap(b, m);
    const double pivot = *b;
    It i = b, j = e;
    for (;;) {
        do {
            ++i;
            budget.tick();
        } while (*i < pivot);
        do {
            --j;
            budget.tick();
        } while (pivot < *j);
        if (!(i < j)) break;
        std::iter_swap(i, j);
    }
    std::iter_swap(b, j);
    return j;
}

// Partitions allowed on the way down from a range of n values before the
// rest of it is heap sorted: 2 floor(log2 n), as in introsort.
inline int depth_limit(ptrdiff_t n) { return 2 * (std::bit_width(static_cast<size_t>(n)) - 1); }

// Moves b[at] down the max-heap b[0, n) to its place.
template <class It>
void sift_down(It b, ptrdiff_t at, ptrdiff_t n, PollEvery& budget) {
    const double value = b[at];
    for (ptrdiff_t child = 2 * at + 1; child < n; child = 2 * at + 1) {
        if (child + 1 < n && b[child] < b[child + 1]) ++child;
        budget.tick(2);
        if (!(value < b[child])) break;
        b[at] = b[child];
        at = child;
    }
    b[at] = value;
}

// Heap sort of [b, e): O(n log n) whatever the order of the input.
template <class It>
void heap_sort_numbers(It b, It e, PollEvery& budget) {
    const ptrdiff_t n = e - b;
    for (ptrdiff_t at = n / 2; at-- > 0;) sift_down(b, at, n, budget);
    for (ptrdiff_t last = n - 1; last > 0; --last) {
        std::iter_swap(b, b + last);
        sift_down(b, 0, last, budget);
    }
}

template <class It>
void sort_numbers(It b, It e, int depth, PollEvery& budget) {
    while (e - b > small_range) {
        if (depth-- == 0) {
            heap_sort_numbers(b, e, budget);
            return;
        }
        const It p = partition_at_pivot(b, e, budget);
        // The smaller side by recursion, the larger one in this loop.
        if (p - b < e - p) {
            sort_numbers(b, p, depth, budget);
            b = p + 1;
        } else {
            sort_numbers(p + 1, e, depth, budget);
            e = p;
        }
    }
    std::sort(b, e);
    budget.tick(static_cast<size_t>(e - b) * 16);  // about n log n
}

}  // namespace detail

// Moves every NaN behind the numbers; returns the end of the numbers.
template <class It>
It numbers_first(It b, It e, Poll poll) {
    PollEvery budget(poll);  // a poll per million elements looked at
    for (;;) {
        for (; b != e && !std::isnan(*b); ++b) budget.tick();
        if (b == e) return b;
        // *b is NaN: find the last number.
        do {
            --e;
            budget.tick();
        } while (b != e && std::isnan(*e));
        if (b == e) return b;
        std::iter_swap(b, e);
        ++b;
    }
}

// Sorts numbers (no NaN) ascending.
template <class It>
void sort_numbers(It b, It e, Poll poll) {
    PollEvery budget(poll);  // a poll per million elements looked at
    detail::sort_numbers(b, e, detail::depth_limit(e - b), budget);
}

// Puts the value of rank nth (b <= nth < e) of numbers (no NaN) in place,
// smaller ones before it and larger ones after it (past the depth limit by
// sorting what is left).
template <class It>
void select_number(It b, It nth, It e, Poll poll) {
    PollEvery budget(poll);  // a poll per million elements looked at
    for (int depth = detail::depth_limit(e - b); e - b > detail::small_range; --depth) {
        if (depth == 0) {
            detail::heap_sort_numbers(b, e, budget);
            return;
        }
        const It p = detail::partition_at_pivot(b, e, budget);
        if (nth < p) e = p;
        else if (p < nth) b = p + 1;
        else return;
    }
    std::nth_element(b, nth, e);
}

}  // namespace vesk::eval
