/*
 * Seeds PCG32 from four expanded words and defines unit_float: float takes the top 24 bits of one
 * output, double takes fraction53 of two.
 */
#include "random/pcg32.hpp"

#include <array>

#include "random/seed_expansion.hpp"

namespace vesk {

Pcg32 Pcg32::from_seed(uint64_t s) {
    const std::array<uint32_t, 4> w = expand_seed<4>(s);
    const uint64_t state0 = static_cast<uint64_t>(w[0]) | (static_cast<uint64_t>(w[1]) << 32);
    // OR-ing in 1 keeps the increment odd.
    const uint64_t inc = (static_cast<uint64_t>(w[2]) | (static_cast<uint64_t>(w[3]) << 32)) | 1;
    Pcg32 g;
    g.increment = inc;
    // This is the state reached by stepping from 0, adding state0 and stepping again.
    g.state = (state0 + inc) * multiplier + inc;
    return g;
}

template <>
float unit_float<float>(Pcg32& g) {
    return static_cast<float>(g.next_u32() >> 8) * 0x1p-24f;
}

template <>
double unit_float<double>(Pcg32& g) {
    return fraction53(g);
}

}  // namespace vesk
