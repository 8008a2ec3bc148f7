// ChaCha12: the ChaCha stream cipher with 12 rounds used as a generator. The
// state is the original layout (four constants, a 256-bit key, a 64-bit block
// counter and a 64-bit stream number); the output is the 32-bit words of
// blocks 0, 1, 2, ... in order. Keyed from a 64-bit seed by the standard
// seed expansion with stream 0, so a seed fixes every draw bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk {

using ChaChaKey = std::array<uint32_t, 8>;
using ChaChaBlock = std::array<uint32_t, 16>;

// One keystream block of ChaCha with `rounds` rounds (an even number).
ChaChaBlock chacha_block(const ChaChaKey& key, uint64_t counter, uint64_t stream, int rounds);

class ChaCha12 {
public:
    explicit ChaCha12(const ChaChaKey& key, uint64_t stream = 0) : key_(key), stream_(stream) {}

    // The generator the 64-bit seed expands into.
    static ChaCha12 from_seed(uint64_t seed);

    uint32_t next_u32() {
        if (position_ == block_.size()) refill();
        return block_[position_++];
    }
    // Two words, the first as the low half, also across a block boundary.
    uint64_t next_u64() {
        const uint64_t lo = next_u32();
        const uint64_t hi = next_u32();
        return lo | (hi << 32);
    }

private:
    void refill();

    ChaChaKey key_;
    uint64_t stream_;
    uint64_t counter_ = 0;  // the next block to produce
    ChaChaBlock block_{};
    size_t position_ = block_.size();  // next unread word of block_
};

}  // namespace vesk
