// The expectation step: per point the responsibilities of the k components
// (and of the noise component when it is on) and the point's log-sum-exp,
// from the components' current parameters.
//
// Rows are independent, so they run in blocks on the pool; each block
// stores its rows' log-sum-exp and noise share, and the means are summed
// afterwards in row order, which keeps every bit the same for any number
// of threads.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "cluster/em/constants.hpp"

namespace vesk::em {

template <class T>
struct ExpectationSummary {
    T log_likelihood;
    T noise_share;  // 0 when the noise component is off
};

// Rows per pool task.
inline constexpr size_t rows_per_block = 256;

// The log-sum-exp of the entries ell[0..count), with the cut-off below the
// maximum that spares the exponentials of negligible entries.
template <class T>
T log_sum_exp(const T* ell, size_t count) {
    T m = ell[0];
    for (size_t j = 1; j < count; ++j)
        if (ell[j] > m) m = ell[j];
    const T cut = m + lse_cutoff<T>;
    T s = T(0);
    for (size_t j = 0; j < count; ++j) {
        if (ell[j] <= cut) continue;
        s = s + (ell[j] >= m ? T(1) : std::exp(ell[j] - m));
    }
    return s > T(1) ? m + std::log(s) : m;
}

// What the step needs besides the components; `noise` and the noise
// log-likelihood only matter when `noise_on`.
template <class T>
struct ExpectationBuffers {
    T* responsibilities;  // n x k
    T* lse;               // n
    T* noise;             // n, or null when the noise component is off
};

template <class T, class Model, class Rows>
ExpectationSummary<T> expectation_step(const Rows& rows, const std::vector<Model>& components,
                                       const ExpectationBuffers<T>& out, T min_log_likelihood, T noise_ll,
                                       bool noise_on, CancelToken& token) {
    const size_t n = rows.rows(), k = components.size();
    const size_t blocks = (n + rows_per_block - 1) / rows_per_block;
    const T noise_entry = max_ignoring_nan(noise_ll, min_log_likelihood);
    parallel_for_each(blocks, [&](size_t b) {
        auto cursor = rows.cursor();
        std::vector<T> ell(k + 1);
        const size_t end = std::min(n, (b + 1) * rows_per_block);
        for (size_t i = b * rows_per_block; i < end; ++i) {
            // A row costs k densities: k d^2 operations with full covariances.
            if (token.is_set()) return;
            const auto row = cursor.row(i);
            for (size_t j = 0; j < k; ++j) {
                const T l = components[j].log_weighted_density(row);
                ell[j] = l > min_log_likelihood ? l : min_log_likelihood;
            }
            if (noise_on) ell[k] = noise_entry;
            const T lse = log_sum_exp(ell.data(), noise_on ? k + 1 : k);
            T* r = out.responsibilities + i * k;
            for (size_t j = 0; j < k; ++j) r[j] = std::exp(ell[j] - lse);
            if (noise_on) out.noise[i] = std::exp(ell[k] - lse);
            out.lse[i] = lse;
        }
    });
    if (token.is_set()) throw ComputeError("interrupted");
    T total = T(0), noise_sum = T(0);
    for (size_t i = 0; i < n; ++i) total = total + out.lse[i];
    if (noise_on)
        for (size_t i = 0; i < n; ++i) noise_sum = noise_sum + out.noise[i];
    const T count = static_cast<T>(n);
    return {total / count, noise_on ? noise_sum / count : T(0)};
}

}  // namespace vesk::em
