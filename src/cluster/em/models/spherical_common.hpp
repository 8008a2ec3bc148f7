// What the three spherical Gaussian forms share: one variance per
// component, its density and normaliser, and the driver's last steps of
// the initial variance.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "cluster/em/constants.hpp"

namespace vesk::em {

// ln(weight) + (d ln 2pi + d ln v) * (-1/2).
template <class T>
T spherical_log_norm(T weight, T variance, size_t d) {
    const T dt = static_cast<T>(d);
    return std::log(weight) + (dt * ln_2pi<T> + std::log(variance) * dt) * T(-0.5);
}

// The summed squared deviation Q over n rows and d coordinates turned into
// the initial variance: per coordinate, floored, shrunk and floored again.
template <class T>
T spherical_initial_variance(T q, size_t n, size_t d, size_t k) {
    const T v = max_ignoring_nan(q / (static_cast<T>(n) * static_cast<T>(d)), min_variance<T>);
    return max_ignoring_nan(spread_shrink<T>(k, d) * v, min_variance<T>);
}

template <class T>
struct SphericalParameters {
    std::vector<T> mean;
    T variance;
    T weight_sum = T(0);
    T weight;
    T log_norm;
    T prior_variance;
    T min_variance = em::min_variance<T>;

    SphericalParameters(const T* initial_mean, size_t d, T v0, size_t k)
        : mean(initial_mean, initial_mean + d), variance(v0), weight(T(1) / static_cast<T>(k)),
          log_norm(spherical_log_norm(weight, v0, d)), prior_variance(v0) {}

    T log_weighted_density(const T* row) const {
        const T V = max_ignoring_nan(variance, min_variance);
        T s = T(0);
        for (size_t c = 0; c < mean.size(); ++c) {
            const T delta = row[c] - mean[c];
            s = s + delta * delta / V;
        }
        return log_norm + s * T(-0.5);
    }
    // Stores the floored weight and the variance, and the normaliser of both.
    void set(T w, T v) {
        weight = max_ignoring_nan(w, epsilon<T>);
        variance = max_ignoring_nan(v, min_variance);
        log_norm = spherical_log_norm(weight, variance, mean.size());
    }
};

}  // namespace vesk::em
