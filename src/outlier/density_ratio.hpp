// The score pass the LOF-type detectors share: the mean density of a
// point's first q neighbours over its own density, q = min(list length,
// limit). A point without reference neighbours or with an infinite density
// scores 1.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "outlier/frame.hpp"

namespace vesk::outlier {

template <class T>
std::vector<T> density_ratio_scores(const Neighbourhoods<T>& lists, const std::vector<T>& density,
                                    uint64_t limit = UINT64_MAX) {
    return point_pass<T>(lists.size(), [&](size_t p) {
        const NeighbourList<T>& list = lists[p];
        const size_t q = static_cast<size_t>(std::min<uint64_t>(list.size(), limit));
        if (q == 0 || std::isinf(density[p])) return T(1);
        T sum = T(-0.0);
        for (size_t j = 0; j < q; ++j) sum += density[list[j].index];
        return sum / (density[p] * static_cast<T>(q));
    });
}

}  // namespace vesk::outlier
