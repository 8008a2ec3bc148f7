// A pass over the points in small blocks that the pool balances across its
// threads, for passes whose cost per point varies.
#pragma once

#include <algorithm>
#include <cstddef>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"

namespace vesk {

// body(state, begin, end) over blocks of at most 64 consecutive points;
// make() gives each run of blocks its own scratch state. Ends with
// ComputeError("interrupted") once the call is cancelled.
template <class Make, class Body>
void for_point_blocks(size_t n, Make&& make, Body&& body) {
    constexpr size_t block = 64;
    CancelToken* token = current_cancel_token();
    current_pool().parallel_for((n + block - 1) / block, [&](size_t begin, size_t end) {
        auto state = make();
        for (size_t b = begin; b < end && !token->is_set(); ++b) body(state, b * block, std::min(n, (b + 1) * block));
    });
    if (token->is_set()) throw ComputeError("interrupted");
}

}  // namespace vesk
