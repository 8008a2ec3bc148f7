// The two-pass diagonal Gaussian component: the mean from a first pass over
// the data, the squared deviations from it in the main pass.
#pragma once

#include "api/matrix.hpp"
#include "cluster/em/models/first_pass.hpp"
#include "cluster/em/models/diagonal_common.hpp"
#include "cluster/em/rows.hpp"

namespace vesk::em {

// Calls go reset_statistics, accumulate_first_pass for each row, finish_first_pass, accumulate for
// each row, then finalize. accumulate reads the first-pass mean and never changes weight_sum, so
// finalize divides by the total the first pass left there.
template <class T>
struct TwoPassDiagonalComponent : DiagonalParameters<T> {
    static constexpr bool uses_first_pass = true;

    TwoPassDiagonalComponent(const T* initial_mean, size_t d, const std::vector<T>& v, size_t k)
        : DiagonalParameters<T>(initial_mean, d, v, k) {}

    static std::vector<T> initial_statistic(const MatrixView<T>& data, size_t k) {
        const size_t n = data.rows, d = data.cols;
        const T count = static_cast<T>(n);
        std::vector<T> mu(d, T(0)), q(d, T(0));
        for (const size_t i : PassRows(n))
            for (size_t c = 0; c < d; ++c) mu[c] = mu[c] + data(i, c);
        // Classic two-pass variance: column means first, then the squared deviations from them
        // divided by n.
        for (T& m : mu) m = m / count;
        for (const size_t i : PassRows(n))
            for (size_t c = 0; c < d; ++c) {
                const T delta = data(i, c) - mu[c];
                q[c] = q[c] + delta * delta;
            }
        for (T& x : q) x = x / count;
        shrink_initial_variances(q, k);
        return q;
    }

    void reset_statistics() {
        this->weight_sum = T(0);
        std::fill(this->mean.begin(), this->mean.end(), T(0));
        // variances are zeroed because accumulate sums into them.
        std::fill(this->variances.begin(), this->variances.end(), T(0));
    }

    void accumulate_first_pass(const T* row, T w) { add_to_first_pass(this->mean, this->weight_sum, row, w); }

    void finish_first_pass() { finish_first_pass_mean(this->mean, this->weight_sum); }

    void accumulate(const T* row, T w) {
        if (w <= T(0)) return;
        const T* mean = this->mean.data();
        T* var = this->variances.data();
        for (size_t c = 0; c < this->mean.size(); ++c) {
            const T delta = row[c] - mean[c];
            // For example, w = 2, a row value of 5 and a mean of 3 add 2 * 4 = 8.
            var[c] = var[c] + w * (delta * delta);
        }
    }

    void finalize(T w, T prior) {
        this->weight = max_ignoring_nan(w, epsilon<T>);
        auto& v = this->variances;
        const T floor = this->min_variance;
        const T W = this->weight_sum;
        // With no usable weight total every variance falls to the floor.
        if (!positive_finite(W)) {
            std::fill(v.begin(), v.end(), floor);
        } else if (!(prior > T(0))) {
            const T r = T(1) / W;
            // Weighted mean of the squared deviations, floored per coordinate.
            for (T& x : v) x = max_ignoring_nan(r * x, floor);
        } else {
            const T D = W + prior * prior_scale<T>(this->mean.size());
            // The blend runs over the coordinates both vectors have, and each blended value is
            // floored by itself.
            const size_t common = std::min(v.size(), this->prior_variances.size());
            for (size_t c = 0; c < common; ++c) {
                // The deviation sum plus prior times the prior variance, over W plus the scaled
                // prior.
                v[c] = (v[c] + prior * this->prior_variances[c]) / D;
                if (v[c] < floor) v[c] = floor;
            }
        }
        this->refresh_log_norm();
    }
};

}  // namespace vesk::em
