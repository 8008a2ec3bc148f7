// What the three diagonal-covariance Gaussian forms share: the density,
// the cached normaliser, the weight floor and the driver's last steps of
// the initial variances.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "api/errors.hpp"
#include "cluster/em/constants.hpp"

namespace vesk::em {

// ln(weight) - (d ln 2pi + sum_c ln max(v[c], floor)) / 2.
template <class T>
T diagonal_log_norm(T weight, const std::vector<T>& variances, T floor) {
    T s = T(0);
    for (T v : variances) s = s + std::log(max_ignoring_nan(v, floor));
    return std::log(weight) + (static_cast<T>(variances.size()) * ln_2pi<T> + s) * T(-0.5);
}

// log_norm - 0.5 * sum_c (x_c - mean_c)^2 / max(v_c, floor).
template <class T>
T diagonal_log_density(T log_norm, const std::vector<T>& mean, const std::vector<T>& variances, T floor,
                       const T* row) {
    T s = T(0);
    for (size_t c = 0; c < mean.size(); ++c) {
        const T delta = row[c] - mean[c];
        s = s + delta * delta / max_ignoring_nan(variances[c], floor);
    }
    return log_norm + T(-0.5) * s;
}

// The per-dimension spread v floored, shrunk by k^(-2/d) and floored again.
template <class T>
void shrink_initial_variances(std::vector<T>& v, size_t k) {
    for (T& x : v) x = max_ignoring_nan(x, min_variance<T>);
    const T g = spread_shrink<T>(k, v.size());
    for (T& x : v) x = max_ignoring_nan(g * x, min_variance<T>);
}

// The fields every diagonal form has, built the same way by each.
template <class T>
struct DiagonalParameters {
    std::vector<T> mean;
    std::vector<T> variances;
    std::vector<T> prior_variances;
    T weight_sum = T(0);
    T weight;
    T log_norm;
    T min_variance = em::min_variance<T>;

    DiagonalParameters(const T* initial_mean, size_t d, const std::vector<T>& v, size_t k)
        : mean(initial_mean, initial_mean + d), variances(v), prior_variances(v),
          weight(T(1) / static_cast<T>(k)) {
        require(mean.size() == variances.size(), "mean/variance size mismatch");
        refresh_log_norm();
    }

    T log_weighted_density(const T* row) const {
        return diagonal_log_density(log_norm, mean, variances, min_variance, row);
    }
    void refresh_log_norm() { log_norm = diagonal_log_norm(weight, variances, min_variance); }
};

}  // namespace vesk::em
