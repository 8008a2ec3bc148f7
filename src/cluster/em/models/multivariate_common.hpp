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
#include "cluster/em/models/square_lines.hpp"

namespace vesk::em {

// A zero d x d matrix; MemoryError when d * d values cannot exist.
template <class T>
std::vector<T> zero_square(size_t d) {
    if (d != 0 && d > static_cast<size_t>(PTRDIFF_MAX) / sizeof(T) / d) throw std::bad_alloc();
    return zeros_with_checks<T>(d * d);
}

// The lower triangle of the d x d matrix `lower` (entry (i, j) for j <= i)
// turned into the initial covariance: every entry floored, mirrored,
// shrunk by k^(-2/d) and floored again.
template <class T>
std::vector<T> initial_covariance(std::vector<T> lower, size_t d, size_t k) {
    EntryCount checks;
    for (size_t i = 0; i < d; ++i) {
        T* line = lower.data() + i * d;
        for (size_t j = 0; j <= i; ++j) line[j] = max_ignoring_nan(line[j], min_variance<T>);
        checks.add(i + 1);
    }
    mirror_lower_triangle(lower.data(), d);
    const T g = spread_shrink<T>(k, d);
    for (size_t i = 0; i < d; ++i) {
        T* line = lower.data() + i * d;
        for (size_t j = 0; j < d; ++j) line[j] = max_ignoring_nan(g * line[j], min_variance<T>);
        checks.add(d);
    }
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
        : mean(initial_mean, initial_mean + d), covariance(copy_with_checks(c)), factor(zeros_with_checks<T>(d * d)),
          prior_covariance(copy_with_checks(c)),
          weight(T(1) / static_cast<T>(k)), d_log_2pi(static_cast<T>(d) * ln_2pi<T>) {
        require(c.size() == d * d, "covariance size mismatch");
        log_norm = regularized_cholesky(covariance, d, factor, min_variance, weight, d_log_2pi);
    }

    // The whitened row lies on the stack up to `stack_dims` coordinates;
    // beyond, on the heap, whose cost the d x d solve then dwarfs.
    static constexpr size_t stack_dims = 64;

    T log_weighted_density(const T* row) const {
        if (mean.size() <= stack_dims) {
            T z[stack_dims];
            return log_norm + T(-0.5) * mahalanobis_squared(factor, mean, row, z);
        }
        std::vector<T> z(mean.size());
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
        EntryCount checks;
        const size_t d = dims();
        if (!positive_finite(weight_sum)) return;
        if (!(prior > T(0))) {
            const T r = T(1) / weight_sum;
            for (size_t i = 0; i < d; ++i) {
                T* line = covariance.data() + i * d;
                for (size_t j = 0; j <= i; ++j) line[j] = r * line[j];
                checks.add(i + 1);
            }
        } else {
            const T D = blend_denominator(weight_sum, prior, d);
            for (size_t i = 0; i < d; ++i) {
                T* line = covariance.data() + i * d;
                const T* pull = prior_covariance.data() + i * d;
                for (size_t j = 0; j <= i; ++j) line[j] = (line[j] + prior * pull[j]) / D;
                checks.add(i + 1);
            }
        }
    }

    // Stores the weight and refactors (regularized_cholesky first mirrors
    // the lower triangle).
    void finish(T w) {
        const size_t d = dims();
        weight = max_ignoring_nan(w, epsilon<T>);
        log_norm = regularized_cholesky(covariance, d, factor, min_variance, weight, d_log_2pi);
    }
};

}  // namespace vesk::em
