// PCG32 (PCG-XSH-RR, 64-bit state, 32-bit output) keyed by the standard seed
// expansion, and the float draws the initialisers make from it (the shared
// draws are in random/draws.hpp). The draws are fixed bit for bit: the
// centres a seed selects depend on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "random/draws.hpp"
#include "random/seed_expansion.hpp"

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

    static uint32_t output(uint64_t x) { return pcg_xsh_rr(x); }
};

// A fraction in [0, 1): 24 random bits for float (one output), 53 for
// double (two outputs).
template <class T> T unit_float(Pcg32& g);

}  // namespace vesk
