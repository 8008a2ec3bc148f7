// The standard expansion of a 64-bit seed into the 32-bit words that key a
// seedable generator: the outputs of a PCG-XSH-RR stream with a fixed
// increment, started at the seed. PCG32 takes four words, ChaCha12 eight.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk {

// The PCG-XSH-RR output of a 64-bit state.
inline uint32_t pcg_xsh_rr(uint64_t x) {
    const auto xorshifted = static_cast<uint32_t>(((x >> 18) ^ x) >> 27);
    const auto rot = static_cast<unsigned>(x >> 59);
    return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
}

template <size_t Words>
std::array<uint32_t, Words> expand_seed(uint64_t s) {
    constexpr uint64_t multiplier = 6364136223846793005ULL;
    constexpr uint64_t increment = 11634580027462260723ULL;
    std::array<uint32_t, Words> words{};
    for (uint32_t& word : words) {
        s = s * multiplier + increment;
        word = pcg_xsh_rr(s);
    }
    return words;
}

}  // namespace vesk
