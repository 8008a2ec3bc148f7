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
// The maximisation step runs one pool task per component and block of
// rows: each component still receives its rows in row order, so results do
// not depend on the number of threads. Every pass tests the call's cancel
// token per row and ends with "interrupted" once it is set.
#pragma once

#include <algorithm>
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

// The worker's per-point buffers: responsibilities (n x k), log-sum-exps,
// noise shares, hard winners and labels.
template <class T>
struct EmBuffers {
    std::vector<T> resp, lse, noise;
    std::vector<uint64_t> winners, labels;
};

// The buffers for n rows and k components, reserved but not written, so
// that the driver learns before any pass over the data whether they can
// exist (MemoryError when not). Without components or columns nothing is
// reserved: em_worker refuses those first.
template <class T>
EmBuffers<T> reserve_buffers(size_t n, size_t k, size_t d, const EmSettings<T>& s) {
    EmBuffers<T> b;
    if (k == 0 || d == 0) return b;
    const size_t most = static_cast<size_t>(PTRDIFF_MAX) / sizeof(uint64_t);
    if (n > most || k > static_cast<size_t>(PTRDIFF_MAX) / sizeof(T) / std::max<size_t>(n, 1)) throw std::bad_alloc();
    b.resp.reserve(n * k);
    b.lse.reserve(n);
    if (s.noise_ratio > T(0)) b.noise.reserve(n);
    if (s.hard) b.winners.reserve(n);
    b.labels.reserve(n);
    return b;
}

namespace detail {

// `v` resized to count zeros, in the capacity reserve_buffers gave it.
template <class V>
V zeroed(V v, size_t count) {
    v.assign(count, typename V::value_type(0));
    return v;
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

// Rows per block of the maximisation step: about 1 MiB of data and
// responsibilities, which every component's task reads while it is cached.
template <class T>
size_t maximisation_block(size_t d, size_t k) {
    const size_t bytes_per_row = (d + k + 1) * sizeof(T);
    return std::max<size_t>(rows_per_block, (size_t{1} << 20) / bytes_per_row);
}

// The maximisation step: per component its passes over the rows in row
// order, its weight sum n_j and its finalize. The rows go by in blocks;
// within a block each component is one pool task. `winners` are the hard
// winners (null in the soft form).
template <class T, class Model, class Rows>
void maximisation_step(const Rows& rows, std::vector<Model>& components, const T* resp, const uint64_t* winners,
                       const EmSettings<T>& s, CancelToken& token) {
    const size_t n = rows.rows(), k = components.size();
    const size_t block = maximisation_block<T>(rows.cols(), k);
    std::vector<T> nj(k, T(0));
    // One pass over the rows; `first` selects the first pass's rule.
    auto pass = [&](bool first) {
        for (size_t lo = 0; lo < n; lo += block) {
            const size_t hi = std::min(n, lo + block);
            parallel_for_each(k, [&](size_t j) {
                Model& c = components[j];
                auto cursor = rows.cursor();
                for (size_t i = lo; i < hi; ++i) {
                    if (token.is_set()) return;  // a wide full-covariance row is d^2 operations
                    if (winners) {
                        if (winners[i] != j) continue;
                        if constexpr (Model::uses_first_pass) {
                            if (first) {
                                c.accumulate_first_pass(cursor.row(i), T(1));
                                continue;
                            }
                        }
                        c.accumulate(cursor.row(i), T(1));
                        nj[j] = nj[j] + T(1);
                    } else {
                        const T r = resp[i * k + j];
                        if constexpr (Model::uses_first_pass) {
                            if (first) {
                                if (r > min_variance<T>) c.accumulate_first_pass(cursor.row(i), r);
                                continue;
                            }
                        }
                        c.accumulate(cursor.row(i), r);
                        nj[j] = nj[j] + r;
                    }
                }
            });
            if (token.is_set()) throw ComputeError("interrupted");
        }
    };
    parallel_for_each(k, [&](size_t j) { components[j].reset_statistics(); });
    if constexpr (Model::uses_first_pass) {
        pass(true);
        parallel_for_each(k, [&](size_t j) { components[j].finish_first_pass(); });
    }
    pass(false);
    // A NaN prior counts as positive here.
    const bool with_prior = !(s.prior <= T(0));
    const T kt = static_cast<T>(k), nt = static_cast<T>(n);
    parallel_for_each(k, [&](size_t j) {
        const T w = with_prior ? ((s.prior + nj[j]) + T(-1)) / ((s.prior * kt + nt) - kt) : nj[j] / nt;
        components[j].finalize(w, s.prior);
    });
}

}  // namespace detail

// `reserved` from reserve_buffers (reserved here when not given).
template <class T, class Model, class Rows>
EmOutput<T, Model> em_worker(const Rows& rows, size_t k, std::vector<Model> components, const EmSettings<T>& s,
                             EmBuffers<T> reserved = {}) {
    require(k > 0, "k must be positive");
    require(rows.rows() > 0, "dataset must not be empty");
    require(rows.cols() > 0, "dataset dimensionality must be positive");
    require_equal(components.size(), k, "wrong number of initial models");
    CancelToken& token = *current_cancel_token();

    const size_t n = rows.rows();
    if (reserved.labels.capacity() < n) reserved = reserve_buffers(n, k, rows.cols(), s);
    const bool noise_on = s.noise_ratio > T(0);
    std::vector<T> resp = detail::zeroed(std::move(reserved.resp), n * k);
    std::vector<T> lse = detail::zeroed(std::move(reserved.lse), n);
    std::vector<T> noise = detail::zeroed(std::move(reserved.noise), noise_on ? n : 0);
    std::vector<uint64_t> winners = detail::zeroed(std::move(reserved.winners), s.hard ? n : 0);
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
            detail::maximisation_step(rows, components, resp.data(), s.hard ? winners.data() : nullptr, s, token);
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
    out.labels = detail::zeroed(std::move(reserved.labels), n);
    detail::label_points(resp.data(), buffers.noise, n, k, out.labels.data(), token);
    if (s.return_soft) out.soft = std::move(resp);
    out.components = std::move(components);
    out.iterations = iteration;
    out.log_likelihood = e.log_likelihood;
    return out;
}

}  // namespace vesk::em
