// The close of a full scan in the Hamerly family, which starts from the
// own centre a at squared distance q and offers every other centre in turn.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "cluster/kmeans/top_two.hpp"

namespace vesk {

// What TwoBest{a, q, k, +inf} becomes after the offers of the others,
// given the two nearest of those others in the order (value, index) (index
// k, value +inf where there is none): a comes first among equals, and a
// NaN q is never displaced.
template <class T>
inline TwoBest<T> with_own(const TwoBest<T>& others, uint64_t a, T q) {
    if (std::isnan(q) || q <= others.best_value) return {a, q, others.best, others.best_value};
    if (q <= others.second_value) return {others.best, others.best_value, a, q};
    return others;
}

// The same from a row of every distance: TwoBest{a, q, k, +inf} offered
// every other centre in index order.
template <class T>
inline TwoBest<T> offered_in_order(const T* all, size_t k, uint64_t a, T q) {
    TwoBest<T> t{a, q, k, std::numeric_limits<T>::infinity()};
    for (size_t j = 0; j < k; ++j)
        if (j != a) t.offer(j, all[j]);
    return t;
}

}  // namespace vesk
