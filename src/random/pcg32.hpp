// PCG32 (PCG-XSH-RR, 64-bit state, 32-bit output) with the seed-from-64-bit
// expansion of seedable generators, and the draws the initialisers and the
// vantage-point tree make from it. The draws are fixed bit for bit: the
// centres a seed selects depend on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk {

struct Pcg32 {
    static constexpr uint64_t multiplier = 6364136223846793005ULL;

    uint64_t state = 0;
    uint64_t increment = 1;  // always odd

    // The generator that the 64-bit seed `s` expands into.
    static Pcg32 from_seed(uint64_t s);

    // The output of the current state; the state then takes one step.
    uint32_t next_u32() {
        const uint64_t x = state;
        state = x * multiplier + increment;
        return output(x);
    }
    // Two outputs, the first as the low half.
    uint64_t next_u64() {
        const uint64_t lo = next_u32();
        const uint64_t hi = next_u32();
        return lo | (hi << 32);
    }

    static uint32_t output(uint64_t x) {
        const auto xorshifted = static_cast<uint32_t>(((x >> 18) ^ x) >> 27);
        const auto rot = static_cast<unsigned>(x >> 59);
        return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
    }
};

// An index in [0, n), unbiased up to the widening-multiply rounding rule;
// n = 0 is an internal fault "cannot sample empty range".
uint64_t uniform_index(Pcg32& g, uint64_t n);

// A fraction in [0, 1): 24 random bits for float (one output), 53 for
// double (two outputs).
template <class T> T unit_float(Pcg32& g);

// `amount` distinct indices of [0, length) in the sampler's order, every set
// equally likely (Floyd's method); amount > length is an internal fault.
std::vector<size_t> sample_distinct_indices(Pcg32& g, size_t length, size_t amount);

}  // namespace vesk
