// What the three full-covariance Gaussian forms share: mean, covariance
// and its Cholesky factor, the density, the end of every finalize, and the
// driver's last steps of the initial covariance.
//
// The prior covariance that a positive `prior` pulls towards is the initial
// covariance C a component was built from (kept before the constructor's
// factorisation), as the diagonal forms keep their initial variances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "api/errors.hpp"
#include "cluster/em/constants.hpp"
#include "cluster/em/models/common.hpp"

namespace vesk::em {

// A zero d x d matrix; MemoryError when d * d values cannot exist.
template <class T>
std::vector<T> zero_square(size_t d) {
    if (d != 0 && d > static_cast<size_t>(PTRDIFF_MAX) / sizeof(T) / d) throw std::bad_alloc();
    return std::vector<T>(d * d, T(0));
}

// The lower triangle of the d x d matrix `lower` (entry (i, j) for j <= i)
// turned into the initial covariance: every entry floored, mirrored,
// shrunk by k^(-2/d) and floored again.
template <class T>
std::vector<T> initial_covariance(std::vector<T> lower, size_t d, size_t k) {
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j <= i; ++j) {
            const T c = max_ignoring_nan(lower[i * d + j], min_variance<T>);
            lower[i * d + j] = c;
            lower[j * d + i] = c;
        }
    const T g = spread_shrink<T>(k, d);
    for (T& c : lower) c = max_ignoring_nan(g * c, min_variance<T>);
    return lower;
}

// (W + prior (2d + 4)), formed as W + prior ((d + (d + 2)) + 2).
template <class T>
T blend_denominator(T weight_sum, T prior, size_t d) {
    return weight_sum + prior * ((static_cast<T>(d) + static_cast<T>(d + 2)) + T(2));
}

template <class T>
struct MultivariateParameters {
    std::vector<T> mean;
    std::vector<T> covariance;
    std::vector<T> factor;
    std::vector<T> prior_covariance;
    T weight;
    T weight_sum = T(0);
    T d_log_2pi;
    T log_norm;
    T min_variance = em::min_variance<T>;

    MultivariateParameters(const T* initial_mean, size_t d, const std::vector<T>& c, size_t k)
        : mean(initial_mean, initial_mean + d), covariance(c), factor(d * d, T(0)), prior_covariance(c),
          weight(T(1) / static_cast<T>(k)), d_log_2pi(static_cast<T>(d) * ln_2pi<T>) {
        require(c.size() == d * d, "covariance size mismatch");
        log_norm = regularized_cholesky(covariance, d, factor, min_variance, weight, d_log_2pi);
    }

    T log_weighted_density(const T* row) const {
        thread_local std::vector<T> z;
        if (z.size() < mean.size()) z.resize(mean.size());
        return log_norm + T(-0.5) * mahalanobis_squared(factor, mean, row, z.data());
    }

    size_t dims() const { return mean.size(); }

    void reset_sums() {
        weight_sum = T(0);
        std::fill(mean.begin(), mean.end(), T(0));
        std::fill(covariance.begin(), covariance.end(), T(0));
    }

    // The lower triangle holds weighted co-moments about the mean: divided
    // by the weight sum, or blended with the prior covariance.
    void normalise_or_blend(T prior) {
        const size_t d = dims();
        if (!positive_finite(weight_sum)) return;
        if (!(prior > T(0))) {
            const T r = T(1) / weight_sum;
            for (size_t i = 0; i < d; ++i)
                for (size_t j = 0; j <= i; ++j) covariance[i * d + j] = r * covariance[i * d + j];
        } else {
            const T D = blend_denominator(weight_sum, prior, d);
            for (size_t i = 0; i < d; ++i)
                for (size_t j = 0; j <= i; ++j)
                    covariance[i * d + j] = (covariance[i * d + j] + prior * prior_covariance[i * d + j]) / D;
        }
    }

    // Stores the weight, mirrors the lower triangle and refactors.
    void finish(T w) {
        const size_t d = dims();
        weight = max_ignoring_nan(w, epsilon<T>);
        for (size_t i = 1; i < d; ++i)
            for (size_t j = 0; j < i; ++j) covariance[j * d + i] = covariance[i * d + j];
        log_norm = regularized_cholesky(covariance, d, factor, min_variance, weight, d_log_2pi);
    }
};

}  // namespace vesk::em
