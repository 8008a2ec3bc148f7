// The criteria of the set linkages on two member lists A and B, over any
// distance access (set_access.hpp). Pairs are visited A-major (a over A,
// b over B within it), candidates A before B, each list in its order; every
// comparison is ordered, so a NaN distance is never taken as a minimum or
// maximum, and ties keep the earlier candidate.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include "api/errors.hpp"

namespace vesk::hierarchical {

using Members = std::span<const uint32_t>;

template <class T>
inline constexpr T set_infinity = std::numeric_limits<T>::infinity();

// Least pair distance; +inf when no pair is below it.
template <class T, class Access>
T single_criterion(const Access& d, Members a, Members b) {
    T m = set_infinity<T>;
    for (uint32_t x : a)
        for (uint32_t y : b) {
            const T v = d(x, y);
            if (v < m) m = v;
        }
    return m;
}

// Mean pair distance: the sum in A-major order over the pair count.
template <class T, class Access>
T average_criterion(const Access& d, Members a, Members b) {
    T s = 0;
    for (uint32_t x : a)
        for (uint32_t y : b) s += d(x, y);
    return s / static_cast<T>(static_cast<uint64_t>(a.size()) * b.size());
}

// Greatest pair distance from 0, and the member of B on the first pair
// strictly farther than all before it (the first member of A when none
// exceeds 0).
template <class T, class Access>
std::pair<T, uint32_t> complete_criterion(const Access& d, Members a, Members b) {
    require(!a.empty(), "index out of bounds: the len is 0 but the index is 0");
    T m = 0;
    uint32_t prototype = a[0];
    for (uint32_t x : a)
        for (uint32_t y : b) {
            const T v = d(x, y);
            if (v > m) {
                m = v;
                prototype = y;
            }
        }
    return {m, prototype};
}

// Greatest over X of the least distance to Y; a scan of Y stops at 0.
template <class T, class Access>
T directed_hausdorff(const Access& d, Members x, Members y) {
    T h = 0;
    for (uint32_t p : x) {
        T m = set_infinity<T>;
        for (uint32_t q : y) {
            const T v = d(p, q);
            if (v < m) {
                m = v;
                if (m == T(0)) break;
            }
        }
        if (m > h) h = m;
    }
    return h;
}

template <class T, class Access>
T hausdorff_criterion(const Access& d, Members a, Members b) {
    const T ab = directed_hausdorff<T>(d, a, b), ba = directed_hausdorff<T>(d, b, a);
    return ba > ab ? ba : ab;
}

// Sum over A x B of the distance squared (as it is when already squared).
template <class T, class Access>
T cross_sum_squares(const Access& d, Members a, Members b) {
    T s = 0;
    if (d.squared) {
        for (uint32_t x : a)
            for (uint32_t y : b) s += d(x, y);
    } else {
        for (uint32_t x : a)
            for (uint32_t y : b) {
                const T v = d(x, y);
                s += v * v;
            }
    }
    return s;
}

// W(A+B) from W(A), W(B) and the cross sum, and n = |A| + |B| in T.
template <class T>
struct MergedWithin {
    T within;
    T n;
};

template <class T, class Access>
MergedWithin<T> merged_within(const Access& d, Members a, Members b, T w_a, T w_b) {
    const T x = cross_sum_squares<T>(d, a, b);
    const T n_a = static_cast<T>(a.size()), n_b = static_cast<T>(b.size()), n = n_a + n_b;
    return {((w_a * n_a + w_b * n_b) + x) / n, n};
}

// Candidate c's running maximum over `list`, abandoned (false) once it
// was raised to `best` or beyond.
template <class T, class Access>
bool bounded_maximum(const Access& d, uint32_t c, Members list, T best, T& r) {
    for (uint32_t m : list) {
        const T v = d(c, m);
        if (v > r) {
            r = v;
            if (r >= best) return false;
        }
    }
    return true;
}

// The member of A+B whose greatest distance to A+B is least (the minimax
// centre) and that radius; (first of A, +inf) when no candidate completes.
template <class T, class Access>
std::pair<T, uint32_t> minimax_criterion(const Access& d, Members a, Members b) {
    require(!a.empty(), "index out of bounds: the len is 0 but the index is 0");
    T best = set_infinity<T>;
    uint32_t centre = a[0];
    auto candidate = [&](uint32_t c) {
        T r = 0;
        if (!bounded_maximum<T>(d, c, a, best, r) || !(r < best)) return;
        if (!bounded_maximum<T>(d, c, b, best, r) || !(r < best)) return;
        best = r;
        centre = c;
    };
    for (uint32_t c : a) candidate(c);
    for (uint32_t c : b) candidate(c);
    return {best, centre};
}

// Adds c's distances to `list` to s (skipping c itself when asked), and
// stops (false) as soon as s reaches `best`.
template <class T, class Access>
bool bounded_sum(const Access& d, uint32_t c, Members list, T best, T& s, bool skip_self) {
    for (uint32_t m : list) {
        if (skip_self && m == c) continue;
        s += d(c, m);
        if (s >= best) return false;
    }
    return true;
}

// The medoid of the list A+B: least summed distance to the other members.
template <class T, class Access>
uint32_t joined_medoid(const Access& d, Members a, Members b) {
    require(!a.empty() || !b.empty(), "index out of bounds: the len is 0 but the index is 0");
    T best = set_infinity<T>;
    uint32_t medoid = a.empty() ? b[0] : a[0];
    auto candidate = [&](uint32_t c) {
        T s = 0;
        if (!bounded_sum<T>(d, c, a, best, s, true) || !bounded_sum<T>(d, c, b, best, s, true)) return;
        if (s < best) {
            best = s;
            medoid = c;
        }
    };
    for (uint32_t c : a) candidate(c);
    for (uint32_t c : b) candidate(c);
    return medoid;
}

// find_medoid of one list.
template <class T, class Access>
uint32_t find_medoid(const Access& d, Members list) {
    return joined_medoid<T>(d, list, Members{});
}

// The medoid m of A+B by summed distance to all members (itself included)
// and that sum S; a candidate of A sums over B first, one of B over A.
template <class T>
struct MinimumSum {
    uint32_t medoid;
    T sum;
};

template <class T, class Access>
MinimumSum<T> minimum_sum_criterion(const Access& d, Members a, Members b) {
    if (a.size() == 1 && b.size() == 1) return {a[0], d(a[0], b[0])};
    require(!a.empty(), "index out of bounds: the len is 0 but the index is 0");
    T best = set_infinity<T>;
    uint32_t medoid = a[0];
    auto candidate = [&](uint32_t c, Members first, Members second) {
        T s = 0;
        if (!bounded_sum<T>(d, c, first, best, s, false) || s >= best) return;
        if (!bounded_sum<T>(d, c, second, best, s, false)) return;
        if (s < best) {
            best = s;
            medoid = c;
        }
    };
    for (uint32_t c : a) candidate(c, b, a);
    for (uint32_t c : b) candidate(c, a, b);
    return {medoid, best};
}

}  // namespace vesk::hierarchical
