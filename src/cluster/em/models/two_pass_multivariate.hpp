// The two-pass full-covariance Gaussian component: the mean from a first
// pass, the weighted outer products of the deviations from it in the main
// pass.
#pragma once

#include "api/matrix.hpp"
#include "cluster/em/models/first_pass.hpp"
#include "cluster/em/models/multivariate_common.hpp"
#include "cluster/em/rows.hpp"

namespace vesk::em {

template <class T>
struct TwoPassMultivariateComponent : MultivariateParameters<T> {
    static constexpr bool uses_first_pass = true;
    std::vector<T> delta;  // scratch of accumulate

    TwoPassMultivariateComponent(const T* initial_mean, size_t d, const std::vector<T>& c, size_t k)
        : MultivariateParameters<T>(initial_mean, d, c, k), delta(d, T(0)) {}

    // Second moments about the origin, not about the data mean.
    static std::vector<T> initial_statistic(const MatrixView<T>& data, size_t k) {
        EntryCount checks;
        const size_t n = data.rows, d = data.cols;
        std::vector<T> q = zero_square<T>(d);
        for (const size_t r : PassRows(n))
            for (size_t i = 0; i < d; ++i) {
                const T xi = data(r, i);
                T* line = q.data() + i * d;
                for (size_t j = 0; j <= i; ++j) line[j] = xi * data(r, j) + line[j];
                checks.add(i + 1);
            }
        // The upper triangle stays zero: initial_covariance mirrors the lower.
        for (size_t i = 0; i < d; ++i) {
            T* line = q.data() + i * d;
            for (size_t j = 0; j <= i; ++j) line[j] = line[j] / static_cast<T>(n);
            checks.add(i + 1);
        }
        return initial_covariance(std::move(q), d, k);
    }

    void reset_statistics() { this->reset_sums(); }

    void accumulate_first_pass(const T* row, T w) { add_to_first_pass(this->mean, this->weight_sum, row, w); }

    void finish_first_pass() { finish_first_pass_mean(this->mean, this->weight_sum); }

    void accumulate(const T* row, T w) {
        EntryCount checks;
        if (w <= T(0)) return;
        const size_t d = this->dims();
        for (size_t c = 0; c < d; ++c) delta[c] = row[c] - this->mean[c];
        T* cov = this->covariance.data();
        for (size_t i = 0; i < d; ++i) {
            const T t = w * delta[i];
            T* line = cov + i * d;
            for (size_t j = 0; j <= i; ++j) line[j] = t * delta[j] + line[j];
            checks.add(i + 1);
        }
    }

    void finalize(T w, T prior) {
        this->normalise_or_blend(prior);
        this->finish(w);
    }
};

}  // namespace vesk::em
