// What both forms of Hartigan-Wong share: the search for the cluster a point
// would move to first, its `second_nearest`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "api/matrix.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk {

// The cluster other than `own` whose centre is nearest to x (lowest index
// among equals, NaN never wins); `own` itself when no other centre is at a
// squared distance below +inf, as always when k = 1.
template <class T>
uint64_t second_nearest_of(const T* x, const Matrix<T>& centers, uint64_t own) {
    uint64_t best = own;
    T best_distance = std::numeric_limits<T>::infinity();
    for (size_t c = 0; c < centers.rows; ++c) {
        if (c == own) continue;
        const T dist = sqdist(x, centers.row(c), centers.cols);
        if (dist < best_distance) {
            best = c;
            best_distance = dist;
        }
    }
    return best;
}

}  // namespace vesk
