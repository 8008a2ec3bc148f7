#include "random/pcg32.hpp"

#include <unordered_map>

#include "api/errors.hpp"

namespace vesk {

Pcg32 Pcg32::from_seed(uint64_t s) {
    // Four 32-bit words from a PCG stream with a fixed increment.
    constexpr uint64_t seed_increment = 11634580027462260723ULL;
    uint32_t w[4];
    for (uint32_t& word : w) {
        s = s * multiplier + seed_increment;
        word = output(s);
    }
    const uint64_t state0 = static_cast<uint64_t>(w[0]) | (static_cast<uint64_t>(w[1]) << 32);
    const uint64_t inc = (static_cast<uint64_t>(w[2]) | (static_cast<uint64_t>(w[3]) << 32)) | 1;
    Pcg32 g;
    g.increment = inc;
    g.state = (state0 + inc) * multiplier + inc;
    return g;
}

uint64_t uniform_index(Pcg32& g, uint64_t n) {
    if (n == 0) throw InternalFault("cannot sample empty range");
    if (n <= 0xffffffffULL) {
        // Widening multiply; a second draw settles the carry when the low
        // half is close enough to overflow.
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

template <>
float unit_float<float>(Pcg32& g) {
    return static_cast<float>(g.next_u32() >> 8) * 0x1p-24f;
}

template <>
double unit_float<double>(Pcg32& g) {
    return static_cast<double>(g.next_u64() >> 11) * 0x1p-53;
}

std::vector<size_t> sample_distinct_indices(Pcg32& g, size_t length, size_t amount) {
    if (amount > length) throw InternalFault("`amount` of samples must be less than or equal to `length`");
    // Floyd: for j = length - amount .. length - 1 draw t in [0, j]; a t drawn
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

}  // namespace vesk
