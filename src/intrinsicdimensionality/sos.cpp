/*
 * Computes one point's SOS affinities by bisecting the precision beta until the entropy of the
 * normalised affinities matches ln(perplexity). Also turns the logarithmic-form accumulators into
 * final scores. sos_affinities works per point, while rescaled is applied once all points' log
 * contributions have been summed.
 */
#include "intrinsicdimensionality/sos.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace vesk::intrinsic_dimensionality {

std::vector<double> sos_affinities(std::span<const double> distances, double perplexity) {
    const size_t m = distances.size();
    // A non-positive perplexity sets the target entropy to 0.
    const double target = perplexity <= 0 ? 0.0 : std::log(perplexity);
    std::vector<double> p(m);
    if (m == 0) return p;

    // Starting precision from the mean valid distance.
    size_t valid = 0;
    double total = 0;
    for (double d : distances) {
        if (d > 0 && std::isfinite(d)) {
            ++valid;
            total += d;
        }
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    double beta = 1.0;
    // The starting beta is perplexity * (valid - 1) / (2 * total). For example, perplexity 3 with
    // distances 1, 2, 3 gives 3 * 2 / 12 = 0.5. Otherwise beta stays at 1.
    if (valid >= 2 && total > 0 && total < inf) beta = (perplexity * (0.5 / total)) * static_cast<double>(valid - 1);

    // p holds the last normalised list; a list whose every entry underflowed
    // stays in `trial` and is returned only when no list was normalised.
    double lower = -inf, upper = inf;
    std::vector<double> trial(m);
    bool any_normalised = false;
    // There are at most 50 rounds; if none reaches the tolerance, the last normalised list is
    // returned.
    for (int r = 1; r <= 50; ++r) {
        double sum = 0;
        for (size_t j = 0; j < m; ++j) {
            trial[j] = std::exp(-(distances[j] * beta));
            sum += trial[j];
        }
        double entropy = -inf;
        if (sum > 0 || std::isnan(sum)) {
            const double c = 1 / sum;
            // A subnormal sum has no finite reciprocal: divide instead.
            if (std::isfinite(c) || std::isnan(c)) {
                for (double& x : trial) x *= c;
            } else {
                for (double& x : trial) x /= sum;
            }
            double weighted = 0;
            for (size_t j = 0; j < m; ++j) weighted += distances[j] * trial[j];
            // The entropy of the normalised list is H = ln(sum) + beta * sum(d_j * p_j).
            entropy = std::log(sum) + beta * weighted;
            std::swap(p, trial);
            any_normalised = true;
            if (std::fabs(entropy - target) < 1e-5) return p;
        } else if (r == 50 && !any_normalised) {
            return trial;
        }
        // An entropy above the target means beta is too small, so beta doubles until an upper
        // bound exists and is bisected after that. The lower branch halves or bisects in the same
        // way.
        if (entropy - target > 0) {
            lower = beta;
            beta = std::isinf(upper) ? beta + beta : (beta + upper) * 0.5;
        } else {
            upper = beta;
            beta = std::isinf(lower) ? beta * 0.5 : (beta + lower) * 0.5;
        }
    }
    return p;
}

std::vector<double> SosAccumulators::rescaled(double perplexity) const {
    const double big_p = perplexity > 1.0 ? std::log(perplexity) : 0.1;
    std::vector<double> scores(values.size());
    // An accumulator of 0 gives 1 / (99 + 1) = 0.01, and since P > 0 the score rises with the
    // accumulator.
    for (size_t q = 0; q < values.size(); ++q) scores[q] = 1.0 / (std::exp(-(values[q] * big_p)) * 99.0 + 1.0);
    return scores;
}

}  // namespace vesk::intrinsic_dimensionality
