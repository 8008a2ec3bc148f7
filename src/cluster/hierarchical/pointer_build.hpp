// The frame SLINK and CLINK share: for each added point h, a cancel check,
// the distance row M, then the algorithm's pointer update; finally the
// replay into a merge history.
#pragma once

#include <limits>
#include <vector>

#include "api/interrupt.hpp"
#include "cluster/hierarchical/distance_row.hpp"
#include "cluster/hierarchical/pointer.hpp"

namespace vesk::hierarchical {

template <class T, class Step>
MergeHistory<T> build_pointer_representation(const MatrixInput<T>& input, Step&& step) {
    const DistanceRow<T> distances(input);
    const size_t n = distances.n();
    require(n > 0, "number of points must be positive");
    constexpr T inf = std::numeric_limits<T>::infinity();
    PointerRepresentation<T> p;
    p.pi.resize(n);
    for (size_t i = 0; i < n; ++i) p.pi[i] = i;
    p.lambda.assign(n, inf);
    std::vector<T> m(n, inf);
    for (size_t h = 1; h < n; ++h) {
        throw_if_interrupted();
        distances.fill(h, m.data());
        step(h, p.pi.data(), p.lambda.data(), m.data());
    }
    std::vector<T>().swap(m);
    return pointer_to_merge_history(p);
}

}  // namespace vesk::hierarchical
