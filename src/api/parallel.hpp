// Chunked parallel maps: the points are cut into at most as many consecutive
// chunks as the current pool has threads, a function runs once per chunk on
// the pool, and the results come back in chunk order, so that callers who
// merge them in that order get the same sums on every run.
//
// The maps test the current cancel token before starting each chunk and
// stop with ComputeError("interrupted") once it is set.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"

namespace vesk {

// max(1, ceil(n / threads)).
inline size_t chunk_size_for(size_t n, size_t threads) {
    if (threads == 0) threads = 1;
    size_t q = n / threads + (n % threads != 0 ? 1 : 0);
    return q == 0 ? 1 : q;
}

// f(chunk index, run of points) -> R, one result per chunk in chunk order.
template <class P, class F>
auto par_point_chunk_map(std::span<P> points, F&& f) -> std::vector<decltype(f(size_t{}, points))> {
    using R = decltype(f(size_t{}, points));
    const size_t n = points.size();
    ThreadPool& pool = current_pool();
    const size_t chunk = chunk_size_for(n, pool.threads());
    const size_t chunks = n == 0 ? 0 : (n + chunk - 1) / chunk;
    std::vector<R> results(chunks);
    CancelToken* token = current_cancel_token();
    pool.parallel_for(chunks, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
            if (token->is_set()) return;
            const size_t lo = c * chunk;
            const size_t hi = std::min(n, lo + chunk);
            results[c] = f(c, points.subspan(lo, hi - lo));
        }
    });
    if (token->is_set()) throw ComputeError("interrupted");
    return results;
}

// f(chunk index, run of points, run of `second`) -> R, where `second` holds
// `width` entries per point.
template <class P, class S, class F>
auto par_chunk_map(std::span<P> points, std::span<S> second, size_t width, F&& f)
    -> std::vector<decltype(f(size_t{}, points, second))> {
    using R = decltype(f(size_t{}, points, second));
    if (width == 0) throw InternalFault("chunk_size must not be zero");
    const size_t n = points.size();
    if (second.size() < n * width) throw InternalFault("par_chunk_map: second array shorter than the points need");
    ThreadPool& pool = current_pool();
    const size_t chunk = chunk_size_for(n, pool.threads());
    const size_t chunks = n == 0 ? 0 : (n + chunk - 1) / chunk;
    std::vector<R> results(chunks);
    CancelToken* token = current_cancel_token();
    pool.parallel_for(chunks, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
            if (token->is_set()) return;
            const size_t lo = c * chunk;
            const size_t hi = std::min(n, lo + chunk);
            results[c] = f(c, points.subspan(lo, hi - lo), second.subspan(lo * width, (hi - lo) * width));
        }
    });
    if (token->is_set()) throw ComputeError("interrupted");
    return results;
}

}  // namespace vesk
