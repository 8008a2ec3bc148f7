// The plain diagonal Gaussian component: mean and variances updated point
// by point with the weighted running-mean rule, in one pass.
#pragma once

#include "api/matrix.hpp"
#include "cluster/em/models/diagonal_common.hpp"
#include "cluster/em/rows.hpp"

namespace vesk::em {

template <class T>
struct DiagonalComponent : DiagonalParameters<T> {
    static constexpr bool uses_first_pass = false;
    // Scratch of d values swapped with mean on each accumulate; starting as a copy of mean gives
    // it its size.
    std::vector<T> next_mean;

    DiagonalComponent(const T* initial_mean, size_t d, const std::vector<T>& v, size_t k)
        : DiagonalParameters<T>(initial_mean, d, v, k), next_mean(this->mean) {}

    // Population variance of each dimension by the running update.
    static std::vector<T> initial_statistic(const MatrixView<T>& data, size_t k) {
        const size_t n = data.rows, d = data.cols;
        std::vector<T> m(d, T(0)), S(d, T(0));
        // Welford's running update: m is the mean of the rows so far and S their summed squared
        // deviations; rows 1 and 3 give m = 2, S = 2, and variance 1 after the division by n.
        for (const size_t i : PassRows(n)) {
            const T r = T(1) / static_cast<T>(i + 1);
            for (size_t c = 0; c < d; ++c) {
                const T x = data(i, c);
                const T delta = x - m[c];
                const T next = m[c] + delta * r;
                S[c] = (x - next) * delta + S[c];
                m[c] = next;
            }
        }
        for (T& s : S) s = s / static_cast<T>(n);
        shrink_initial_variances(S, k);
        return S;
    }

    void reset_statistics() {
        this->weight_sum = T(0);
        std::fill(this->mean.begin(), this->mean.end(), T(0));
        std::fill(this->variances.begin(), this->variances.end(), T(0));
    }

    void accumulate(const T* row, T w) {
        // A weight that is not positive, NaN included, or a total that is not finite changes
        // nothing.
        if (!(w > T(0))) return;
        const T total = this->weight_sum + w;
        if (!positive_finite(total)) return;
        const T f = w / total;
        T* mean = this->mean.data();
        T* var = this->variances.data();
        for (size_t c = 0; c < next_mean.size(); ++c) {
            const T delta = row[c] - mean[c];
            next_mean[c] = mean[c] + f * delta;
            // Until finalize, variances hold weighted sums of squared deviations, updated with the
            // old delta and the deviation from the new mean.
            var[c] = w * (delta * (row[c] - next_mean[c])) + var[c];
        }
        this->weight_sum = total;
        // The swap makes the new mean current and leaves the old one as the next row's scratch.
        std::swap(this->mean, next_mean);
    }

    void finalize(T w, T prior) {
        this->weight = max_ignoring_nan(w, epsilon<T>);
        auto& v = this->variances;
        const T floor = this->min_variance;
        // With no finite positive weight every variance falls to the floor; without a prior the
        // sums become weighted variances; with one they are blended toward the initial variances
        // by (S + prior v0) / (prior + W).
        if (!positive_finite(this->weight_sum)) {
            std::fill(v.begin(), v.end(), floor);
        } else if (!(prior > T(0))) {
            const T r = T(1) / this->weight_sum;
            for (T& x : v) {
                x = r * x;
                if (x < floor) x = floor;
            }
        } else {
            const size_t common = std::min(v.size(), this->prior_variances.size());
            for (size_t c = 0; c < common; ++c) {
                v[c] = (v[c] + prior * this->prior_variances[c]) / (prior + this->weight_sum);
                if (v[c] < floor) v[c] = floor;
            }
        }
        this->refresh_log_norm();
    }
};

}  // namespace vesk::em
