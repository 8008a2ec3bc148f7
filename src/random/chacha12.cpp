/*
 * Builds ChaCha keystream blocks and refills the ChaCha12 generator from them. Each refill
 * computes the block at the current counter with 12 rounds, advances the counter and rewinds the
 * read position, so next_u32 reads the words of blocks 0, 1, 2, ... in order.
 */
#include "random/chacha12.hpp"

#include "random/seed_expansion.hpp"

namespace vesk {

namespace {

// r must lie in 1..31 so that neither shift reaches 32; the calls below use only 16, 12, 8 and 7.
inline uint32_t rotl(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

inline void quarter_round(ChaChaBlock& x, int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

}  // namespace

ChaChaBlock chacha_block(const ChaChaKey& key, uint64_t counter, uint64_t stream, int rounds) {
    // "expand 32-byte k"
    ChaChaBlock input{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    // Key words fill state words 4 to 11, followed by the counter and the stream, each split into
    // a low and a high 32-bit word.
    for (int i = 0; i < 8; ++i) input[4 + i] = key[i];
    input[12] = static_cast<uint32_t>(counter);
    input[13] = static_cast<uint32_t>(counter >> 32);
    input[14] = static_cast<uint32_t>(stream);
    input[15] = static_cast<uint32_t>(stream >> 32);
    ChaChaBlock x = input;
    // Each pass is one double round, so 12 rounds are six passes.
    for (int r = 0; r < rounds; r += 2) {
        // A column round, then a diagonal round.
        quarter_round(x, 0, 4, 8, 12);
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15);
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    // The input is added back after the rounds, so the block cannot be run backwards to the key.
    for (size_t i = 0; i < x.size(); ++i) x[i] += input[i];
    return x;
}

ChaCha12 ChaCha12::from_seed(uint64_t seed) { return ChaCha12(expand_seed<8>(seed)); }

void ChaCha12::refill() {
    block_ = chacha_block(key_, counter_, stream_, 12);
    ++counter_;
    position_ = 0;
}

}  // namespace vesk
