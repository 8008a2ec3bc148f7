// Draws shared by the seedable generators (PCG32, ChaCha12): any generator
// with next_u32() and next_u64() (two words, the first as the low half). The
// draws are fixed bit for bit: what a seed selects depends on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/errors.hpp"

namespace vesk {

// An integer in [0, n): the high half of a widening multiply, a second draw
// settling the carry when the low half is close enough to overflow. 32-bit
// words for n < 2^32, 64-bit values and 128-bit products above. n = 0 is an
// internal fault "cannot sample empty range".
template <class G>
uint64_t uniform_index(G& g, uint64_t n) {
    if (n == 0) throw InternalFault("cannot sample empty range");
    if (n <= 0xffffffffULL) {
        const uint64_t product = static_cast<uint64_t>(g.next_u32()) * n;
        uint64_t hi = product >> 32;
        const uint64_t lo = product & 0xffffffffULL;
        if (lo > (1ULL << 32) - n) {
            const uint64_t extra = (static_cast<uint64_t>(g.next_u32()) * n) >> 32;
            if (lo + extra >= (1ULL << 32)) hi += 1;
        }
        return hi;
    }
    using u128 = unsigned __int128;
    const u128 product = static_cast<u128>(g.next_u64()) * n;
    uint64_t hi = static_cast<uint64_t>(product >> 64);
    const uint64_t lo = static_cast<uint64_t>(product);
    if (lo > 0 - n) {  // 2^64 - n
        const uint64_t extra = static_cast<uint64_t>((static_cast<u128>(g.next_u64()) * n) >> 64);
        if (lo + extra < lo) hi += 1;  // the sum reached 2^64
    }
    return hi;
}

// A multiple of 2^-53 in [0, 1) from the top 53 bits of a 64-bit value.
template <class G>
double fraction53(G& g) {
    return static_cast<double>(g.next_u64() >> 11) * 0x1p-53;
}

// A multiple of 2^-52 in [0, 1) from the top 52 bits of a 64-bit value.
template <class G>
double fraction52(G& g) {
    return static_cast<double>(g.next_u64() >> 12) * 0x1p-52;
}

// `amount` distinct indices of [0, length) in the sampler's order, every set
// and order equally likely (Floyd's method); amount > length is an internal
// fault.
template <class G>
std::vector<size_t> sample_distinct_indices(G& g, size_t length, size_t amount) {
    if (amount > length) throw InternalFault("`amount` of samples must be less than or equal to `length`");
    // For j = length - amount .. length - 1 draw t in [0, j]; a t drawn
    // before is replaced there by j, and t is appended.
    std::vector<size_t> indices;
    indices.reserve(amount);
    std::unordered_map<size_t, size_t> position;  // value -> its place in `indices`
    position.reserve(amount);
    for (size_t j = length - amount; j < length; ++j) {
        const auto t = static_cast<size_t>(uniform_index(g, static_cast<uint64_t>(j) + 1));
        auto seen = position.find(t);
        if (seen != position.end()) {
            const size_t at = seen->second;
            position.erase(seen);
            indices[at] = j;
            position[j] = at;
        }
        position[t] = indices.size();
        indices.push_back(t);
    }
    return indices;
}

// The swap partners of a forward Fisher-Yates pass over `length` entries:
// position i = 0, 1, ... swaps with j uniform in [0, i]. Position 0 draws
// nothing. Below 2^32 - 1 entries the j are made in chunks: one uniform draw
// below P = b (b + 1) ... (b + c - 1), b = i + 1 and c as large as keeps P
// below 2^32, serves positions i .. i + c - 1 as mixed-radix digits.
// Callers that keep only a prefix can take the draws without the swaps.
template <class G>
class FisherYatesIndices {
public:
    FisherYatesIndices(G& g, size_t length) : g_(g), single_(length >= 0xffffffffULL) {}

    // j for the next position.
    size_t next() {
        const uint64_t i = position_++;
        if (i == 0) return 0;
        if (single_) return static_cast<size_t>(uniform_index(g_, i + 1));
        if (pending_ == 0) {
            uint64_t product = i + 1;
            pending_ = 1;
            while (product * (i + 1 + pending_) <= 0xffffffffULL) product *= i + 1 + pending_++;
            chunk_ = uniform_index(g_, product);
        }
        --pending_;
        if (pending_ == 0) return static_cast<size_t>(chunk_);
        const uint64_t j = chunk_ % (i + 1);
        chunk_ /= i + 1;
        return static_cast<size_t>(j);
    }

private:
    G& g_;
    bool single_;  // one draw per position
    uint64_t position_ = 0;
    uint64_t chunk_ = 0;
    uint64_t pending_ = 0;  // positions the chunk still serves
};

// Shuffles `items` in place by the forward Fisher-Yates pass above.
template <class G, class T>
void shuffle(G& g, std::span<T> items) {
    FisherYatesIndices<G> indices(g, items.size());
    for (size_t i = 0; i < items.size(); ++i) std::swap(items[i], items[indices.next()]);
}

}  // namespace vesk
