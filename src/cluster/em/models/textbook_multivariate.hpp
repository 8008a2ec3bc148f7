// The full-covariance Gaussian component of the one-pass ("textbook")
// formula: weighted coordinate sums and products, the covariance taken as
// mean of products minus product of means.
#pragma once

#include "api/matrix.hpp"
#include "cluster/em/models/multivariate_common.hpp"
#include "cluster/em/rows.hpp"

namespace vesk::em {

// mean and the lower triangle (j <= i) of covariance hold weighted sums of coordinates and of
// their products until finalize; this component never writes the upper triangle.
template <class T>
struct TextbookMultivariateComponent : MultivariateParameters<T> {
    static constexpr bool uses_first_pass = false;
    std::vector<T> scaled;  // scratch of accumulate: w * row

    TextbookMultivariateComponent(const T* initial_mean, size_t d, const std::vector<T>& c, size_t k)
        : MultivariateParameters<T>(initial_mean, d, c, k), scaled(d, T(0)) {}

    static std::vector<T> initial_statistic(const MatrixView<T>& data, size_t k) {
        EntryCount checks;
        const size_t n = data.rows, d = data.cols;
        std::vector<T> q = zero_square<T>(d), s(d, T(0));
        for (const size_t r : PassRows(n))
            for (size_t i = 0; i < d; ++i) {
                const T xi = data(r, i);
                s[i] = s[i] + xi;
                T* line = q.data() + i * d;
                for (size_t j = 0; j <= i; ++j) line[j] = xi * data(r, j) + line[j];
                // Counts this line's i + 1 entries, so the token is tested about every 2^23
                // products over the whole pass.
                checks.add(i + 1);
            }
        const T count = static_cast<T>(n);
        for (T& x : s) x = x / count;
        for (size_t i = 0; i < d; ++i) {
            T* line = q.data() + i * d;
            // The raw moments are centred in place: E[x_i x_j] - m_i m_j for the lower triangle.
            for (size_t j = 0; j <= i; ++j) line[j] = line[j] / count - s[i] * s[j];
            checks.add(i + 1);
        }
        return initial_covariance(std::move(q), d, k);
    }

    void reset_statistics() { this->reset_sums(); }

    void accumulate(const T* row, T w) {
        // The counter is local to the call: one row adds d(d+1)/2 entries, which reaches 2^23 only
        // from d = 4096 (4096 * 4097 / 2 = 8,390,656), so narrower rows never test the token here.
        EntryCount checks;
        if (w <= T(0)) return;
        const size_t d = this->dims();
        T* mean = this->mean.data();
        for (size_t c = 0; c < d; ++c) {
            // scaled = w * row feeds both the mean sum and the products, so each entry gains w *
            // x_i * x_j.
            scaled[c] = w * row[c];
            mean[c] = scaled[c] + mean[c];
        }
        T* cov = this->covariance.data();
        for (size_t i = 0; i < d; ++i) {
            T* line = cov + i * d;
            for (size_t j = 0; j <= i; ++j) line[j] = scaled[i] * row[j] + line[j];
            checks.add(i + 1);
        }
        this->weight_sum = w + this->weight_sum;
    }

    void finalize(T w, T prior) {
        EntryCount checks;
        const size_t d = this->dims();
        const T W = this->weight_sum;
        auto& mean = this->mean;
        auto& cov = this->covariance;
        // Without a positive finite weight total, mean and covariance stay as the raw sums and
        // only finish runs.
        if (positive_finite(W)) {
            const T r = T(1) / W;
            for (T& m : mean) m = r * m;
            if (!(prior > T(0))) {
                for (size_t i = 0; i < d; ++i) {
                    T* line = cov.data() + i * d;
                    for (size_t j = 0; j <= i; ++j) line[j] = r * line[j] - mean[i] * mean[j];
                    checks.add(i + 1);
                }
            } else {
                const T D = blend_denominator(W, prior, d);
                for (size_t i = 0; i < d; ++i) {
                    T* line = cov.data() + i * d;
                    const T* pull = this->prior_covariance.data() + i * d;
                    for (size_t j = 0; j <= i; ++j) {
                        // Scatter about the weighted mean, S - W m_i m_j, blended with the prior
                        // covariance's lower entries.
                        const T scatter = line[j] - W * (mean[i] * mean[j]);
                        line[j] = (scatter + prior * pull[j]) / D;
                    }
                    checks.add(i + 1);
                }
            }
        }
        this->finish(w);
    }
};

}  // namespace vesk::em
