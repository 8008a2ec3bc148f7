// The plain spherical Gaussian component: one variance, mean and squared
// deviations updated point by point with the weighted running-mean rule.
#pragma once

#include "api/matrix.hpp"
#include "cluster/em/models/spherical_common.hpp"
#include "math/kernels.hpp"
#include "cluster/em/rows.hpp"

namespace vesk::em {

// Calls go reset_statistics, then accumulate for each row, then finalize: accumulate keeps a
// weighted running mean and a running sum of weighted squared deviations over all coordinates.
template <class T>
struct SphericalComponent : SphericalParameters<T> {
    static constexpr bool uses_first_pass = false;
    // Scratch for the updated mean, swapped with mean at the end of accumulate so the old mean
    // stays readable while the variance term is added.
    std::vector<T> next_mean;

    SphericalComponent(const T* initial_mean, size_t d, T v0, size_t k)
        : SphericalParameters<T>(initial_mean, d, v0, k), next_mean(this->mean) {}

    // Q by the running update, the dot product of each row in the kernels'
    // eight-lane order.
    static T initial_statistic(const MatrixView<T>& data, size_t k) {
        const size_t n = data.rows, d = data.cols;
        std::vector<T> m(d, T(0)), delta(d), ahead(d);
        T q = T(0);
        for (const size_t i : PassRows(n)) {
            // Equal weights make the factor 1/(i+1). With d = 1 and rows 2 then 4, the first row
            // gives mean 2 and adds 0; the second gives delta 2, mean 3 and ahead 1, adding 2, the
            // squared deviation about 3.
            const T r = T(1) / static_cast<T>(i + 1);
            for (size_t c = 0; c < d; ++c) {
                const T x = data(i, c);
                delta[c] = x - m[c];
                const T next = delta[c] * r + m[c];
                ahead[c] = x - next;
                m[c] = next;
            }
            q = q + math::vec_dot<T>(ahead, delta, d);
        }
        return spherical_initial_variance(q, n, d, k);
    }

    void reset_statistics() {
        this->variance = T(0);
        this->weight_sum = T(0);
    }

    void accumulate(const T* row, T w) {
        if (!(w > T(0))) return;
        const T total = w + this->weight_sum;
        // A total that overflows drops the row and leaves every statistic unchanged.
        if (!positive_finite(total)) return;
        // With weight_sum at 0 after a reset, f is 1, so the first row replaces the mean left from
        // the last round.
        const T f = w / total;
        const T* mean = this->mean.data();
        for (size_t c = 0; c < next_mean.size(); ++c) next_mean[c] = mean[c] + f * (row[c] - mean[c]);
        T v = this->variance;
        for (size_t c = 0; c < next_mean.size(); ++c) v = v + w * ((row[c] - next_mean[c]) * (row[c] - mean[c]));
        this->variance = v;
        this->weight_sum = total;
        std::swap(this->mean, next_mean);
    }

    void finalize(T w, T prior) {
        const T d = static_cast<T>(this->mean.size());
        const T W = this->weight_sum;
        T V;
        if (prior > T(0)) {
            const T d2 = d + T(2);
            // The denominator is prior * (2d + 4) + W; with d = 3 that is 10 * prior + W.
            V = (this->variance / d + prior * this->prior_variance) / (prior * ((d2 + d) + T(2)) + W);
        } else {
            // With no weight the sum passes through (0 after a reset) and set raises it to the
            // floor.
            V = W > T(0) ? this->variance / (W * d) : this->variance;
        }
        this->set(w, V);
    }
};

}  // namespace vesk::em
