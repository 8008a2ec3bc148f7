// The two-pass spherical Gaussian component: the mean from a first pass,
// the squared deviations from it over all coordinates in the main pass.
#pragma once

#include "api/matrix.hpp"
#include "cluster/em/models/first_pass.hpp"
#include "cluster/em/models/spherical_common.hpp"
#include "cluster/em/rows.hpp"

namespace vesk::em {

// Calls go reset_statistics, the first pass for the mean and weight total, then accumulate, which
// gathers one weighted sum of squared deviations over every coordinate that finalize divides by W
// * d.
template <class T>
struct TwoPassSphericalComponent : SphericalParameters<T> {
    static constexpr bool uses_first_pass = true;

    TwoPassSphericalComponent(const T* initial_mean, size_t d, T v0, size_t k)
        : SphericalParameters<T>(initial_mean, d, v0, k) {}

    static T initial_statistic(const MatrixView<T>& data, size_t k) {
        const size_t n = data.rows, d = data.cols;
        std::vector<T> mu(d, T(0));
        for (const size_t i : PassRows(n))
            for (size_t c = 0; c < d; ++c) mu[c] = data(i, c) + mu[c];
        // The total squared deviation about the column means; spherical_initial_variance divides
        // it by n * d.
        for (T& m : mu) m = m / static_cast<T>(n);
        T q = T(0);
        for (const size_t i : PassRows(n))
            for (size_t c = 0; c < d; ++c) {
                const T delta = data(i, c) - mu[c];
                q = q + delta * delta;
            }
        return spherical_initial_variance(q, n, d, k);
    }

    void reset_statistics() {
        this->weight_sum = T(0);
        std::fill(this->mean.begin(), this->mean.end(), T(0));
        // variance is zeroed because accumulate sums into it.
        this->variance = T(0);
    }

    void accumulate_first_pass(const T* row, T w) { add_to_first_pass(this->mean, this->weight_sum, row, w); }

    void finish_first_pass() { finish_first_pass_mean(this->mean, this->weight_sum); }

    void accumulate(const T* row, T w) {
        if (w <= T(0)) return;
        const T* mean = this->mean.data();
        T v = this->variance;
        for (size_t c = 0; c < this->mean.size(); ++c) v = v + w * ((row[c] - mean[c]) * (row[c] - mean[c]));
        this->variance = v;
    }

    void finalize(T w, T prior) {
        const T W = this->weight_sum;
        const T d = static_cast<T>(this->mean.size());
        // With no usable weight total the variance goes to the floor.
        if (!positive_finite(W)) return this->set(w, this->min_variance);
        // The per-coordinate deviation sum is blended with the prior variance over W plus the
        // scaled prior.
        if (prior > T(0))
            return this->set(w, (this->variance / d + prior * this->prior_variance) /
                                    (W + prior * prior_scale<T>(this->mean.size())));
        // For example, d = 2, W = 4 and a deviation sum of 16 give 16 / 8 = 2.
        this->set(w, this->variance / (W * d));
    }
};

}  // namespace vesk::em
