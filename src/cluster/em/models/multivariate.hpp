// The plain full-covariance Gaussian component: mean and co-moments updated
// point by point with the weighted online rule, in one pass.
#pragma once

#include "api/matrix.hpp"
#include "cluster/em/models/multivariate_common.hpp"
#include "cluster/em/rows.hpp"

namespace vesk::em {

template <class T>
struct MultivariateComponent : MultivariateParameters<T> {
    static constexpr bool uses_first_pass = false;
    // Scratch swapped with mean in accumulate; together with delta it spares an allocation per
    // row.
    std::vector<T> next_mean;
    std::vector<T> delta;  // scratch of accumulate

    MultivariateComponent(const T* initial_mean, size_t d, const std::vector<T>& c, size_t k)
        : MultivariateParameters<T>(initial_mean, d, c, k), next_mean(d, T(0)), delta(d, T(0)) {}

    // The population covariance by two passes (mean, then co-moments).
    static std::vector<T> initial_statistic(const MatrixView<T>& data, size_t k) {
        EntryCount checks;
        const size_t n = data.rows, d = data.cols;
        std::vector<T> s = zero_square<T>(d), m(d, T(0)), dx(d);
        // The first pass sums the columns for the mean; the second adds each row's outer product
        // of deviations to the lower triangle only.
        for (const size_t i : PassRows(n))
            for (size_t c = 0; c < d; ++c) m[c] = m[c] + data(i, c);
        for (T& x : m) x = x / static_cast<T>(n);
        for (const size_t r : PassRows(n)) {
            for (size_t c = 0; c < d; ++c) dx[c] = data(r, c) - m[c];
            for (size_t i = 0; i < d; ++i) {
                T* line = s.data() + i * d;
                for (size_t j = 0; j <= i; ++j) line[j] = dx[i] * dx[j] + line[j];
                checks.add(i + 1);
            }
        }
        // The upper triangle stays zero: initial_covariance mirrors the lower.
        for (size_t i = 0; i < d; ++i) {
            T* line = s.data() + i * d;
            for (size_t j = 0; j <= i; ++j) line[j] = line[j] / static_cast<T>(n);
            checks.add(i + 1);
        }
        return initial_covariance(std::move(s), d, k);
    }

    void reset_statistics() { this->reset_sums(); }

    void accumulate(const T* row, T w) {
        EntryCount checks;
        // A weight that is not positive, NaN included, or a non-finite total is skipped entirely.
        if (!(w > T(0))) return;
        const T total = w + this->weight_sum;
        if (!positive_finite(total)) return;
        this->weight_sum = total;
        // A weight at or below min_variance still counts in weight_sum but moves neither the mean
        // nor the co-moments.
        if (w <= min_variance<T>) return;
        const T f = w / total;
        const size_t d = this->dims();
        const T* mean = this->mean.data();
        for (size_t c = 0; c < d; ++c) {
            delta[c] = row[c] - mean[c];
            next_mean[c] = mean[c] + f * (row[c] - mean[c]);
        }
        T* cov = this->covariance.data();
        for (size_t i = 0; i < d; ++i) {
            // Weighted online co-moment rule: w times the deviation from the new mean in i times
            // the old deviation in j; only the lower triangle (j <= i) is updated.
            const T e = w * (row[i] - next_mean[i]);
            T* line = cov + i * d;
            for (size_t j = 0; j <= i; ++j) line[j] = e * delta[j] + line[j];
            checks.add(i + 1);
        }
        // The swap makes the new mean current; the old buffer is reused as scratch on the next
        // row.
        std::swap(this->mean, next_mean);
    }

    void finalize(T w, T prior) {
        // Co-moments are normalised or blended first; finish then floors the weight at epsilon and
        // refactors, which mirrors the lower triangle.
        this->normalise_or_blend(prior);
        this->finish(w);
    }
};

}  // namespace vesk::em
