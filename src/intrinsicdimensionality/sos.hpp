// Stochastic outlier selection: affinities exp(-d * beta) of one point to
// its neighbours, beta searched so that the entropy of the normalised
// affinities is ln(perplexity), and the two ways of combining every point's
// binding probabilities into scores. All float64.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "search/all_points.hpp"

namespace vesk::intrinsic_dimensionality {

// The calibrated affinities, one per distance in input order. An iteration
// whose sum is positive but has no finite reciprocal divides by the sum;
// when the last iteration's affinities all underflow, the last normalised
// list is returned (zeros when there was none).
std::vector<double> sos_affinities(std::span<const double> distances, double perplexity);

// The accumulators of the product form (the scores themselves) and of the
// logarithmic form, fed point after point in ascending order.
struct SosAccumulators {
    std::vector<double> values;
    explicit SosAccumulators(size_t n) : values(n, 1.0) {}

    // Product form: every neighbour with a positive affinity multiplies its
    // accumulator by 1 - a / (sum of the affinities).
    template <class Neighbour>
    void nominate_product(std::span<const Neighbour> neighbours, std::span<const double> affinities);

    // Logarithmic form: log1p(-b) added for b = a / sum, in list order up to
    // the first b that is not positive.
    template <class Neighbour>
    void nominate_log(std::span<const Neighbour> neighbours, std::span<const double> affinities);

    // The logarithmic form's final scores: 1 / (1 + 99 exp(-acc * P)), P the
    // log of the perplexity above 1, else 0.1.
    std::vector<double> rescaled(double perplexity) const;
};

namespace sos_detail {

inline double affinity_sum(std::span<const double> a) {
    double f = -0.0;
    for (double x : a) f += x;
    return f;
}

}  // namespace sos_detail

template <class Neighbour>
void SosAccumulators::nominate_product(std::span<const Neighbour> neighbours, std::span<const double> affinities) {
    const double f = sos_detail::affinity_sum(affinities);
    if (affinities.empty() || !(f > 0)) return;
    for (size_t j = 0; j < affinities.size(); ++j) {
        const double a = affinities[j];
        if (!(a > 0)) continue;
        double& acc = values[neighbours[j].index];
        acc = (1 - a / f) * acc;
    }
}

template <class Neighbour>
void SosAccumulators::nominate_log(std::span<const Neighbour> neighbours, std::span<const double> affinities) {
    const double f = sos_detail::affinity_sum(affinities);
    if (affinities.empty() || !(f > 0)) return;
    for (size_t j = 0; j < affinities.size(); ++j) {
        const double b = affinities[j] / f;
        if (!(b > 0)) return;
        double& acc = values[neighbours[j].index];
        acc = std::log1p(-b) + acc;
    }
}

}  // namespace vesk::intrinsic_dimensionality
