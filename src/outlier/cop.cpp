// Correlation outlier probabilities: a point's squared deviations along the
// principal axes of its neighbourhood, normalised by their variances and
// summed over the first m + 1 axes, read as tail probabilities (chi-square,
// or a gamma fitted to the neighbours' own deviations); the smallest of
// them becomes a probability through `expect`.
#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "outlier/detectors.hpp"
#include "outlier/local_correlation.hpp"
#include "statistics/gamma.hpp"

namespace vesk::outlier {

namespace {

// G(alpha, beta; x): 0 for x <= 0, else P(alpha, x beta).
double gamma_cdf(double alpha, double beta, double x) {
    // A non-positive deviation gives G = 0, so its tail 1 - G is exactly 1 and the regularized
    // gamma is never asked for a non-positive argument.
    if (x <= 0) return 0.0;
    return statistics::regularized_lower_gamma(alpha, x * beta);
}

// min(max(floor(0.85 L), 1), L), the floor taken as a count explicitly.
size_t trimmed_length(size_t length) {
    // Example: L = 10 gives floor(8.5) = 8; L = 1 gives floor(0.85) = 0, which is raised to 1; L =
    // 0 ends at min(1, 0) = 0.
    const double f = std::floor(static_cast<double>(length) * 0.85);
    const size_t t = f >= 1 ? static_cast<size_t>(f) : 1;
    return std::min(t, length);
}

template <class T>
double cop_point_score(const DetectorInput<T>& in, size_t i, std::span<const uint64_t> neighbours, uint8_t dist,
                       double expect) {
    // A neighbourhood whose local correlation cannot be built scores 0.
    const std::optional<LocalCorrelation> model = local_correlation(in, neighbours);
    if (!model) return 0.0;
    const size_t d = in.d();
    const std::vector<double> s = cumulative_deviations(*model, in.row(i));
    std::vector<double> q(d);
    if (dist == 0) {
        // s[m] sums the first m + 1 axes, so it is read against a chi-square with m + 1 degrees of
        // freedom: shape (m + 1) / 2, rate 1/2.
        for (size_t m = 0; m < d; ++m) q[m] = 1 - gamma_cdf(static_cast<double>(m + 1) / 2, 0.5, s[m]);
    } else {
        const size_t length = neighbours.size();
        // Transposed, so r[m] holds every neighbour's cumulative deviation for axis m and can be
        // sorted on its own.
        std::vector<std::vector<double>> r(d, std::vector<double>(length));
        for (size_t j = 0; j < length; ++j) {
            const std::vector<double> sj = cumulative_deviations(*model, in.row(neighbours[j]));
            for (size_t m = 0; m < d; ++m) r[m][j] = sj[m];
        }
        // After the ascending sort, only the first trim values are kept, dropping the largest 15%
        // before the fit; non-finite and non-positive ones are skipped as well.
        const size_t trim = trimmed_length(length);
        std::vector<double> sample;
        for (size_t m = 0; m < d; ++m) {
            std::stable_sort(r[m].begin(), r[m].end(), [](double a, double b) { return a < b; });
            sample.clear();
            for (size_t j = 0; j < trim; ++j)
                if (std::isfinite(r[m][j]) && r[m][j] > 0) sample.push_back(r[m][j]);
            // With no usable sample, or a fit that does not yield a Gamma, this falls back to a
            // chi-square with 2 degrees of freedom.
            double alpha = 1.0, beta = 0.5;
            if (!sample.empty()) {
                const auto fitted = statistics::Gamma::fit(sample);
                if (const auto* g = std::get_if<statistics::Gamma>(&fitted)) alpha = g->alpha, beta = g->beta;
            }
            q[m] = 1 - gamma_cdf(alpha, beta, s[m]);
        }
    }
    double q_min = std::numeric_limits<double>::infinity();
    // fmin passes over a NaN tail probability in favour of the other operand.
    for (double v : q) q_min = std::fmin(q_min, v);
    double a = 1 - q_min;
    // t = expect (1 - q_min) / (q_min + expect); e.g. expect 0.01 and q_min 0.001 give 0.00999 /
    // 0.011, about 0.908, while q_min = 1 gives 0.
    const double b = q_min + expect;
    a = a * expect;
    const double t = a / b;
    // Clamps the result to [0, 1].
    if (t < 0) return 0.0;
    if (t > 1) return 1.0;
    return t;
}

}  // namespace

template <class T>
OutlierResult<T> correlation_outlier_probabilities(const DetectorInput<T>& in, uint64_t k, double expect,
                                                   uint8_t dist) {
    const size_t n = in.n();
    const uint64_t kc = clamp_k(k, n);
    OutlierResult<T> result;
    // With no neighbours to use, every point scores 0.
    if (kc == 0) {
        result = constant_result<T>(n, T(0), "COP");
    } else {
        require_local_correlation_fits(in.d(), static_cast<size_t>(kc));
        const Neighbourhoods<T> lists = knn_lists(in, kc);
        result = OutlierResult<T>::make(point_pass<T>(n,
                                                      [&](size_t i) {
                                                          // Copies the neighbour indices into a vector of
                                                          // their own, for the span cop_point_score takes.
                                                          std::vector<uint64_t> neighbours;
                                                          neighbours.reserve(lists[i].size());
                                                          for (const auto& nb : lists[i])
                                                              neighbours.push_back(nb.index);
                                                          return static_cast<T>(
                                                              cop_point_score(in, i, std::span(neighbours), dist, expect));
                                                      },
                                                      8),
                                        "COP");
    }
    // Set on both branches, since every score is clamped to at most 1.
    result.theoretical_maximum = 1;
    return result;
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(correlation_outlier_probabilities, uint64_t, double, uint8_t)
