// The von Mises-Fisher component on CSR rows: a unit mean direction, a
// concentration kappa (from the approximate estimate r(d - r^2)/(1 - r^2))
// and a mixing weight.
//
// Rows whose columns strictly increase are read through their stored
// entries alone wherever skipping the absent columns cannot change a bit:
// in the dot product when the mean is finite (every absent term is then a
// signed zero added to a sum that started at +0), and in `accumulate` when
// the weight is finite. Other rows are densified. A pass then costs
// O(nnz k), not O(n d k).
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "cluster/em/constants.hpp"
#include "cluster/em/csr_rows.hpp"
#include "cluster/em/models/square_lines.hpp"

namespace vesk::em {

template <class T>
T vmf_log_normalizer(size_t d, T kappa) {
    const T dt = static_cast<T>(d);
    const T h = dt * T(0.5) - T(0.5);
    if (kappa > T(0)) return ((h * std::log(kappa)) - kappa) - h * ln_2pi<T>;
    return (dt * T(-0.5)) * ln_2pi<T>;
}

template <class T>
struct VonMisesFisherComponent {
    using Row = typename CsrRows<T>::SparseRow;
    static constexpr bool uses_first_pass = false;

    std::vector<T> mean;
    std::vector<T> row_sum;
    T kappa;
    T weight_sum = T(0);
    T weight;
    T log_norm;
    bool finite_mean = true;

    // The initial direction: the row scaled to unit length (a zero row
    // stays zero). Wide rows take most of a second to copy: the copies test
    // the cancel token as they go.
    VonMisesFisherComponent(const T* initial_row, size_t d, T kappa0, size_t k)
        : mean(copy_with_checks(initial_row, d)),
          row_sum(zeros_with_checks<T>(d)),
          kappa(kappa0),
          weight(T(1) / static_cast<T>(k)) {
        T s = T(0);
        for (T m : mean) s = s + m * m;
        if (s > T(0)) {
            const T length = std::sqrt(s);
            for (T& m : mean) m = m / length;
        }
        log_norm = std::log(weight) + vmf_log_normalizer(d, kappa);
        note_mean();
    }

    T log_weighted_density(const Row& row) const {
        T dot = T(0);
        if (row.increasing && finite_mean) {
            row.for_each([&](size_t c, T v) { dot = dot + mean[c] * v; });
        } else {
            const T* x = row.dense();
            for (size_t c = 0; c < mean.size(); ++c) dot = dot + mean[c] * x[c];
        }
        return kappa * dot + log_norm;
    }

    void reset_statistics() {
        weight_sum = T(0);
        std::fill(row_sum.begin(), row_sum.end(), T(0));
    }

    void accumulate(const Row& row, T w) {
        if (w <= T(0)) return;
        weight_sum = weight_sum + w;
        if (row.increasing && std::isfinite(w)) {
            row.for_each([&](size_t c, T v) { row_sum[c] = v * w + row_sum[c]; });
        } else {
            const T* x = row.dense();
            for (size_t c = 0; c < row_sum.size(); ++c) row_sum[c] = x[c] * w + row_sum[c];
        }
    }

    void finalize(T w, T prior) {
        weight = max_ignoring_nan(w, epsilon<T>);
        const size_t d = mean.size();
        if (positive_finite(weight_sum)) {
            T s = T(0);
            for (size_t c = 0; c < d; ++c) {
                mean[c] = row_sum[c] / weight_sum;
                s = s + mean[c] * mean[c];
            }
            const T r = std::sqrt(s);
            if (s > T(0))
                for (T& m : mean) m = m / r;
            const T r2 = r * r;
            kappa = std::abs(T(1) - r2) > epsilon<T>
                        ? max_ignoring_nan((r * static_cast<T>(d) - r * r2) / (T(1) - r2), T(0))
                        : T(0);
            note_mean();
        }
        log_norm = std::log(weight) + vmf_log_normalizer(d, kappa);
    }

private:
    void note_mean() {
        finite_mean = true;
        for (T m : mean) finite_mean = finite_mean && std::isfinite(m);
    }
};

}  // namespace vesk::em
