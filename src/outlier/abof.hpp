// The angle-based outlier factor of a row A over a list of candidate rows:
// the weighted variance, over all pairs (B, C) of candidates, of the inner
// product of B - A and C - A divided by |AB|^2 |AC|^2, with the weights
// 1 / (|AB| |AC|). Lengths and inner products are those of the feature
// space of a kernel K; the variance is updated incrementally (West) in
// pair order. Candidates that coincide with A (squared distance not above
// 0) are dropped; fewer than two left, or no positive variance, gives
// +infinity. Shared by ABOD, FastABOD and LB-ABOD's refinement.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "outlier/frame.hpp"

namespace vesk::outlier {

// `self_value[j]` is K(row j, row j), computed once per run.
template <class T, class Kernel>
T angle_based_outlier_factor(const DetectorInput<T>& in, size_t a, std::span<const uint64_t> candidates,
                             const Kernel& kernel, const std::vector<T>& self_value) {
    constexpr T inf = std::numeric_limits<T>::infinity();
    if (candidates.empty()) return inf;
    struct Kept {
        uint64_t index;
        T kbb, kab, dab;
    };
    const std::span<const T> row_a = in.row(a);
    const T kaa = self_value[a];
    std::vector<Kept> kept;
    kept.reserve(candidates.size());
    for (uint64_t b : candidates) {
        if (b == a) continue;
        const T kbb = self_value[b];
        const T kab = kernel(row_a, in.row(b));
        const T dab = ((kaa + kbb) - kab) - kab;
        if (dab > 0) kept.push_back({b, kbb, kab, dab});
    }
    if (kept.size() < 2) return inf;
    T weights = 0, mean = 0, squares = 0;
    for (size_t j = 0; j + 1 < kept.size(); ++j) {
        const Kept& b = kept[j];
        const std::span<const T> row_b = in.row(b.index);
        for (size_t k = j + 1; k < kept.size(); ++k) {
            const Kept& c = kept[k];
            const T kac = c.kab;  // K(A, C), A first, as stored for C
            const T kbc = kernel(row_b, in.row(c.index));
            const T dac = ((kaa + c.kbb) - kac) - kac;
            if (!(dac > 0)) continue;
            const T v = 1 / (dac * b.dab);
            const T w = std::sqrt(v);
            weights = weights + w;
            if (!(weights > 0)) continue;
            const T x = v * (kaa + ((kbc - b.kab) - kac));
            const T delta = x - mean;
            const T t = (w / weights) * delta;
            const T u = w * delta;
            mean = mean + t;
            squares = squares + u * (x - mean);
        }
    }
    if (!(weights > 0)) return inf;
    const T r = squares / weights;
    if (r <= 0) return inf;
    return r;
}

// K(row j, row j) for every row, on the pool.
template <class T, class Kernel>
std::vector<T> kernel_self_values(const DetectorInput<T>& in, const Kernel& kernel) {
    return point_pass<T>(in.n(), [&](size_t j) { return kernel(in.row(j), in.row(j)); });
}

// The angle-based labels say ascending: a low factor marks the outlier.
template <class T>
OutlierResult<T> angle_based_result(std::vector<T> scores, std::string_view label) {
    OutlierResult<T> r = OutlierResult<T>::make(std::move(scores), label);
    r.ascending = true;
    return r;
}

}  // namespace vesk::outlier
