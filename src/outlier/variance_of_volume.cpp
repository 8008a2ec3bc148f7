// Variance of volume: every point gets the volume of the ball whose radius
// is its k-distance, the volumes are rescaled to mean 1, and a point scores
// the sample variance of the rescaled volumes of itself and its neighbours.
// Volumes, their rescaling and the variances are in float64.
#include <cmath>
#include <vector>

#include "outlier/detectors.hpp"
#include "statistics/gamma.hpp"

namespace vesk::outlier {

namespace {

constexpr double sqrt_pi = 1.7724538509055159;

// The d-th root of the unit ball's volume, π^(d/2) / Γ(d/2 + 1). Past
// d = 341 the gamma function overflows; the logarithmic form stays finite.
double radius_factor(double d) {
    const double lg = statistics::ln_gamma(d * 0.5 + 1.0);
    const double g = std::exp(lg);
    return std::isfinite(g) ? std::pow(g, -1.0 / d) * sqrt_pi : std::exp(-lg / d) * sqrt_pi;
}

// Volumes rescaled to mean 1. When (kd·f)^d under- or overflows for data
// whose k-distances are finite, the total is 0 or infinite though the
// volumes are not; the rescaling is then done with their logarithms.
std::vector<double> rescaled_volumes(const std::vector<double>& kd, double d, double f) {
    const size_t n = kd.size();
    std::vector<double> vol(n);
    for (size_t p = 0; p < n; ++p) vol[p] = kd[p] > 0 ? std::pow(kd[p] * f, d) : 0.0;
    double total = 0.0;
    for (double v : vol) total += v;
    bool some_positive = false, all_finite = true;
    for (double r : kd) {
        some_positive = some_positive || (r > 0 && std::isfinite(r));
        all_finite = all_finite && !std::isinf(r);
    }
    if ((total == 0.0 || !std::isfinite(total)) && some_positive && all_finite) {
        std::vector<double> log_vol(n, -INFINITY);
        double top = -INFINITY;
        for (size_t p = 0; p < n; ++p)
            if (kd[p] > 0) {
                log_vol[p] = d * (std::log(kd[p]) + std::log(f));
                if (log_vol[p] > top) top = log_vol[p];
            }
        double scaled = 0.0;
        for (double lv : log_vol) scaled += std::exp(lv - top);
        const double log_mean = top + std::log(scaled) - std::log(static_cast<double>(n));
        for (size_t p = 0; p < n; ++p) vol[p] = std::exp(log_vol[p] - log_mean);
        return vol;
    }
    const double s = total > 0 ? static_cast<double>(n) / total : 1.0;
    for (double& v : vol) v *= s;
    return vol;
}

}  // namespace

template <class T>
OutlierResult<T> variance_of_volume(const DetectorInput<T>& in, uint64_t k) {
    return neighbourhood_scores(in, k, T(1), "VarianceOfVolume", [&](const Neighbourhoods<T>& lists, uint64_t) {
        const size_t n = lists.size();
        const double d = static_cast<double>(in.d());
        // An empty list or a NaN k-distance gives no volume.
        std::vector<double> kd(n);
        for (size_t p = 0; p < n; ++p) {
            const double r = static_cast<double>(k_distance(lists[p]));
            kd[p] = r > 0 ? r : 0.0;
        }
        const std::vector<double> rv = rescaled_volumes(kd, d, radius_factor(d));
        return point_pass<T>(n, [&](size_t p) {
            const NeighbourList<T>& list = lists[p];
            const double c = static_cast<double>(list.size());
            double mean = rv[p];
            for (const auto& nb : list) mean += rv[nb.index];
            mean /= c + 1.0;
            double s = (rv[p] - mean) * (rv[p] - mean);
            for (const auto& nb : list) s += (rv[nb.index] - mean) * (rv[nb.index] - mean);
            if (std::isfinite(s)) s /= c;
            return static_cast<T>(std::isfinite(s) ? s : 1.0);  // also the 0/0 of an empty list
        });
    });
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(variance_of_volume, uint64_t)
