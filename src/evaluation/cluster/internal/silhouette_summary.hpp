// The result both silhouettes share: the mean and the sample deviation of
// the computed values (in the order they were computed), scaled by the
// share of points kept when ignored noise is to be penalised.
#pragma once

#include <cmath>
#include <span>
#include <vector>

#include "evaluation/cluster/internal/measures.hpp"

namespace vesk::eval {

inline SilhouetteResult summarize_silhouette(std::vector<double> values, std::span<const double> computed,
                                             const Grouping& grouping, NoiseHandling handling, bool penalize) {
    const size_t k = computed.size();
    double mean = 0.0, stddev = 0.0;
    if (k > 0) {
        double sum = 0.0;
        for (double s : computed) sum += s;
        mean = sum / static_cast<double>(k);
    }
    if (k > 1) {
        double sum = 0.0;
        for (double s : computed) sum += (s - mean) * (s - mean);
        stddev = std::sqrt(sum / (static_cast<double>(k) + -1.0));
    }
    double w = 1.0;
    const size_t n = values.size();
    if (handling == NoiseHandling::Ignore && penalize && grouping.ignored_count > 0)
        w = static_cast<double>(n - grouping.ignored_count) / static_cast<double>(n);
    return {w * mean, w * stddev, std::move(values)};
}

}  // namespace vesk::eval
