// The EM iteration shared by every mixture model: an initial expectation
// step, then iterations of maximisation step, noise adaptation, expectation
// step and convergence test, then the labels.
//
// A component model is a type with
//   static constexpr bool uses_first_pass;
//   T log_weighted_density(row) const;      // ln weight + ln density
//   void reset_statistics();
//   void accumulate(row, T w);
//   void finalize(T w, T prior);
// and, when uses_first_pass, accumulate_first_pass(row, T w) and
// finish_first_pass(). Rows come from a row source (rows.hpp).
//
// The maximisation step runs one pool task per component: each component
// still receives its rows in row order, so results do not depend on the
// number of threads. Every pass tests the call's cancel token per block of
// rows and ends with "interrupted" once it is set.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "cluster/em/constants.hpp"
#include "cluster/em/expectation.hpp"

namespace vesk::em {

template <class T>
struct EmSettings {
    T delta;
    uint64_t miniter;
    uint64_t maxiter;
    T prior;
    T min_log_likelihood;
    T noise_ratio;
    bool hard;
    bool return_soft;
};

template <class T, class Model>
struct EmOutput {
    std::vector<Model> components;
    std::vector<uint64_t> labels;  // k marks a noise point
    std::optional<std::vector<T>> soft;
    uint64_t iterations = 0;
    T log_likelihood = T(0);
};

namespace detail {

// A vector of count values of T; MemoryError rather than a length error
// when the count cannot exist.
template <class T>
std::vector<T> zeroed(size_t count) {
    if (count > static_cast<size_t>(PTRDIFF_MAX) / sizeof(T)) throw std::bad_alloc();
    return std::vector<T>(count, T(0));
}

// Per point the component of largest responsibility (the last of equal
// maxima), or k when the noise responsibility is strictly larger: the
// labels, and the hard maximisation step's winners.
template <class T>
void label_points(const T* resp, const T* noise, size_t n, size_t k, uint64_t* labels, CancelToken& token) {
    const size_t blocks = (n + rows_per_block - 1) / rows_per_block;
    parallel_for_each(blocks, [&](size_t b) {
        if (token.is_set()) return;
        const size_t end = std::min(n, (b + 1) * rows_per_block);
        for (size_t i = b * rows_per_block; i < end; ++i) {
            const T* r = resp + i * k;
            size_t best = 0;
            T top = r[0];
            for (size_t j = 1; j < k; ++j)
                if (r[j] >= top) {
                    top = r[j];
                    best = j;
                }
            labels[i] = noise && noise[i] > top ? k : best;
        }
    });
    if (token.is_set()) throw ComputeError("interrupted");
}

// One component's share of a maximisation step: its passes over the rows,
// its weight sum n_j and its finalize. `winners` are the hard winners
// (null in the soft form).
template <class T, class Model, class Rows>
bool maximise_component(const Rows& rows, Model& c, size_t j, size_t k, const T* resp, const uint64_t* winners,
                        const EmSettings<T>& s, CancelToken& token) {
    const size_t n = rows.rows();
    auto cursor = rows.cursor();
    c.reset_statistics();
    if constexpr (Model::uses_first_pass) {
        for (size_t i = 0; i < n; ++i) {
            if (i % rows_per_block == 0 && token.is_set()) return false;
            if (winners) {
                if (winners[i] == j) c.accumulate_first_pass(cursor.row(i), T(1));
            } else {
                const T r = resp[i * k + j];
                if (r > min_variance<T>) c.accumulate_first_pass(cursor.row(i), r);
            }
        }
        c.finish_first_pass();
    }
    T nj = T(0);
    for (size_t i = 0; i < n; ++i) {
        if (i % rows_per_block == 0 && token.is_set()) return false;
        if (winners) {
            if (winners[i] != j) continue;
            c.accumulate(cursor.row(i), T(1));
            nj = nj + T(1);
        } else {
            const T r = resp[i * k + j];
            c.accumulate(cursor.row(i), r);
            nj = nj + r;
        }
    }
    // A NaN prior counts as positive here.
    const T w = !(s.prior <= T(0))
                    ? ((s.prior + nj) + T(-1)) / ((s.prior * static_cast<T>(k) + static_cast<T>(n)) - static_cast<T>(k))
                    : nj / static_cast<T>(n);
    c.finalize(w, s.prior);
    return true;
}

}  // namespace detail

template <class T, class Model, class Rows>
EmOutput<T, Model> em_worker(const Rows& rows, size_t k, std::vector<Model> components, const EmSettings<T>& s) {
    require(k > 0, "k must be positive");
    require(rows.rows() > 0, "dataset must not be empty");
    require(rows.cols() > 0, "dataset dimensionality must be positive");
    require_equal(components.size(), k, "wrong number of initial models");
    CancelToken& token = *current_cancel_token();

    const size_t n = rows.rows();
    if (k > static_cast<size_t>(PTRDIFF_MAX) / sizeof(T) / n) throw std::bad_alloc();
    const bool noise_on = s.noise_ratio > T(0);
    std::vector<T> resp = detail::zeroed<T>(n * k);
    std::vector<T> lse = detail::zeroed<T>(n);
    std::vector<T> noise = detail::zeroed<T>(noise_on ? n : 0);
    std::vector<uint64_t> winners(s.hard ? n : 0);
    const ExpectationBuffers<T> buffers{resp.data(), lse.data(), noise_on ? noise.data() : nullptr};

    ExpectationSummary<T> e =
        expectation_step(rows, components, buffers, s.min_log_likelihood, s.min_log_likelihood, noise_on, token);
    uint64_t iteration = 0;
    if (s.maxiter > 0) {
        T best = -std::numeric_limits<T>::infinity();
        uint64_t best_iteration = 0;
        T previous = e.log_likelihood;
        T noise_ll = s.min_log_likelihood;
        const T log_noise_ratio = std::log(s.noise_ratio);
        for (;;) {
            if (token.is_set()) throw ComputeError("interrupted");
            if (s.hard) detail::label_points(resp.data(), buffers.noise, n, k, winners.data(), token);
            const uint64_t* w = s.hard ? winners.data() : nullptr;
            parallel_for_each(k, [&](size_t j) {
                detail::maximise_component(rows, components[j], j, k, resp.data(), w, s, token);
            });
            if (token.is_set()) throw ComputeError("interrupted");
            if (noise_on) {
                if (e.noise_share > T(0)) noise_ll = noise_ll + std::log(s.noise_ratio / e.noise_share);
                else noise_ll = log_noise_ratio + e.log_likelihood;
            }
            e = expectation_step(rows, components, buffers, s.min_log_likelihood,
                                 max_ignoring_nan(noise_ll, s.min_log_likelihood), noise_on, token);
            const T L = e.log_likelihood;
            ++iteration;
            if (L - best > s.delta) {
                best = L;
                best_iteration = iteration;
            }
            if (iteration >= s.miniter) {
                if (std::abs(L - previous) <= s.delta) break;
                if (best_iteration < iteration / 2) break;
            }
            previous = L;
            if (iteration >= s.maxiter) break;
        }
    }

    EmOutput<T, Model> out;
    out.labels.resize(n);
    detail::label_points(resp.data(), buffers.noise, n, k, out.labels.data(), token);
    if (s.return_soft) out.soft = std::move(resp);
    out.components = std::move(components);
    out.iterations = iteration;
    out.log_likelihood = e.log_likelihood;
    return out;
}

}  // namespace vesk::em
