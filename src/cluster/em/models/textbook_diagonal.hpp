// The diagonal Gaussian component of the one-pass ("textbook") formula:
// weighted sums of coordinates and of their squares, the variance taken as
// mean of squares minus square of the mean at the end.
#pragma once

#include "api/matrix.hpp"
#include "cluster/em/models/diagonal_common.hpp"
#include "cluster/em/rows.hpp"

namespace vesk::em {

// Between reset_statistics and finalize, mean holds the weighted coordinate sums, not a mean, and
// square_sums the weighted sums of squares; finalize divides both by the weight total and takes
// the variance as their difference.
template <class T>
struct TextbookDiagonalComponent : DiagonalParameters<T> {
    static constexpr bool uses_first_pass = false;
    std::vector<T> square_sums;

    TextbookDiagonalComponent(const T* initial_mean, size_t d, const std::vector<T>& v, size_t k)
        : DiagonalParameters<T>(initial_mean, d, v, k), square_sums(v.size(), T(0)) {}

    static std::vector<T> initial_statistic(const MatrixView<T>& data, size_t k) {
        const size_t n = data.rows, d = data.cols;
        std::vector<T> s1(d, T(0)), s2(d, T(0));
        for (const size_t i : PassRows(n))
            for (size_t c = 0; c < d; ++c) {
                const T x = data(i, c);
                s1[c] = s1[c] + x;
                s2[c] = s2[c] + x * x;
            }
        const T count = static_cast<T>(n);
        // Population variance per column as E[x^2] - E[x]^2: a column of 1 and 3 gives 10/2 - 2^2
        // = 1.
        for (size_t c = 0; c < d; ++c) s2[c] = s2[c] / count - (s1[c] / count) * (s1[c] / count);
        shrink_initial_variances(s2, k);
        return s2;
    }

    void reset_statistics() {
        this->weight_sum = T(0);
        // mean is zeroed because accumulate adds into it as a sum.
        std::fill(this->mean.begin(), this->mean.end(), T(0));
        std::fill(square_sums.begin(), square_sums.end(), T(0));
    }

    void accumulate(const T* row, T w) {
        if (w <= T(0)) return;
        T* mean = this->mean.data();
        for (size_t c = 0; c < square_sums.size(); ++c) {
            // p = w * x serves both sums: w * x goes into mean and x * p = w * x^2 into
            // square_sums.
            const T p = w * row[c];
            mean[c] = p + mean[c];
            square_sums[c] = row[c] * p + square_sums[c];
        }
        this->weight_sum = w + this->weight_sum;
    }

    void finalize(T w, T prior) {
        this->weight = max_ignoring_nan(w, epsilon<T>);
        auto& v = this->variances;
        auto& mean = this->mean;
        const T floor = this->min_variance;
        const T W = this->weight_sum;
        // With no usable weight total every variance falls to the floor and mean is left as the
        // unscaled sums.
        if (!positive_finite(W)) {
            std::fill(v.begin(), v.end(), floor);
        } else {
            const T r = T(1) / W;
            for (T& m : mean) m = r * m;
            if (!(prior > T(0))) {
                // Rounding in this difference can make it negative; the floor catches that.
                for (size_t c = 0; c < v.size(); ++c)
                    v[c] = max_ignoring_nan(r * square_sums[c] - mean[c] * mean[c], floor);
            } else {
                const T D = W + prior * prior_scale<T>(mean.size());
                for (size_t c = 0; c < v.size(); ++c) {
                    // Weighted scatter about the mean, clamped at zero before it is blended with
                    // the prior variances over W plus the scaled prior.
                    const T spread = max_ignoring_nan(square_sums[c] - W * (mean[c] * mean[c]), T(0));
                    v[c] = max_ignoring_nan((prior * this->prior_variances[c] + spread) / D, floor);
                }
            }
        }
        this->refresh_log_norm();
    }
};

}  // namespace vesk::em
