// The spherical Gaussian component of the one-pass ("textbook") formula:
// weighted coordinate sums and one weighted sum of squared coordinates.
#pragma once

#include "api/matrix.hpp"
#include "cluster/em/models/spherical_common.hpp"
#include "cluster/em/rows.hpp"

namespace vesk::em {

// mean holds weighted coordinate sums and square_sum one weighted sum of squares over every
// coordinate until finalize turns them into a mean and a single variance.
template <class T>
struct TextbookSphericalComponent : SphericalParameters<T> {
    static constexpr bool uses_first_pass = false;
    T square_sum = T(0);

    TextbookSphericalComponent(const T* initial_mean, size_t d, T v0, size_t k)
        : SphericalParameters<T>(initial_mean, d, v0, k) {}

    static T initial_statistic(const MatrixView<T>& data, size_t k) {
        const size_t n = data.rows, d = data.cols;
        std::vector<T> s1(d, T(0)), s2(d, T(0));
        for (const size_t i : PassRows(n))
            for (size_t c = 0; c < d; ++c) {
                const T x = data(i, c);
                s1[c] = x + s1[c];
                s2[c] = x * x + s2[c];
            }
        const T count = static_cast<T>(n);
        T q = T(0);
        for (size_t c = 0; c < d; ++c) {
            const T m = s1[c] / count;
            // m * (m * count) is s1^2 / n, so each term is the column's squared deviation about
            // its mean: for 1 and 3, 10 - 8 = 2.
            q = q + (s2[c] - m * (m * count));
        }
        return spherical_initial_variance(q, n, d, k);
    }

    void reset_statistics() {
        this->weight_sum = T(0);
        std::fill(this->mean.begin(), this->mean.end(), T(0));
        square_sum = T(0);
    }

    void accumulate(const T* row, T w) {
        if (w <= T(0)) return;
        T* mean = this->mean.data();
        T s = square_sum;
        for (size_t c = 0; c < this->mean.size(); ++c) {
            mean[c] = w * row[c] + mean[c];
            s = s + row[c] * (w * row[c]);
        }
        square_sum = s;
        this->weight_sum = w + this->weight_sum;
    }

    void finalize(T w, T prior) {
        auto& mean = this->mean;
        const T W = this->weight_sum;
        const T d = static_cast<T>(mean.size());
        // With no usable weight total the variance goes to the floor and mean stays as the
        // unscaled sums.
        if (!positive_finite(W)) return this->set(w, this->min_variance);
        const T h = T(1) / W;
        for (T& m : mean) m = h * m;
        if (prior > T(0)) {
            T D = T(0);
            // D = W * |m|^2, so square_sum - D is the total scatter about the mean, clamped at
            // zero and divided by d before the blend.
            for (T m : mean) D = D + (m * m) * W;
            const T e = prior_scale<T>(mean.size());
            this->set(w, (prior * this->prior_variance + max_ignoring_nan(square_sum - D, T(0)) / d) / (W + prior * e));
        } else {
            T M = T(0);
            for (T m : mean) M = M + m * m;
            // The average over coordinates of E[x^2] - m^2; a negative result from rounding is
            // floored by set.
            this->set(w, square_sum / (W * d) - M / d);
        }
    }
};

}  // namespace vesk::em
