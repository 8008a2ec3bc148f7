// The inner loop the packed-centre searches share: one point against B
// blocks of centres (one register of centres per block, packed by
// pack_centres), every centre's sum of term(centre, x) in one of the two
// fixed orders, so that every value is bit-identical to the scalar
// kernel's whatever the register width:
// - eight-lane: lane l of eight partial sums takes the terms l, l+8, ... of
//   the complete groups of eight, the lanes are combined left to right, then
//   the remaining terms are added one by one;
// - plain: all terms in coordinate order.
// Every sum starts from `start` (+0, or -0 where a kernel adds its first
// term to -0); the eight-lane order starts from it only when d < 8.
#pragma once

#include <cstddef>
#include <type_traits>

#include "cluster/kmeans/lanes.hpp"
#include "cluster/kmeans/nearest_centre.hpp"

namespace vesk::centre_blocks {

// One register of Bytes bytes of T, and of the same-width integers its
// comparisons yield (the lane indices are kept in those).
template <class T, size_t Bytes>
struct Simd {
    typedef std::conditional_t<sizeof(T) == 8, long long, int> Index;
    typedef T V __attribute__((vector_size(Bytes)));
    typedef Index I __attribute__((vector_size(Bytes)));
};

template <class V, class T>
[[gnu::always_inline]] inline V load(const T* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof(V));
    return v;
}

// The squared difference; which operand is subtracted first does not
// change it.
struct Squared {
    template <class V, class T>
    [[gnu::always_inline]] V operator()(V c, T x) const {
        const V diff = c - x;
        return diff * diff;
    }
};

struct Product {
    template <class V, class T>
    [[gnu::always_inline]] V operator()(V c, T x) const {
        return c * x;
    }
};

// s[b] = the sums of term over the centres of the B consecutive blocks at
// `packed` against x.
template <class T, size_t Bytes, SumOrder Order, size_t B, class Term>
[[gnu::always_inline]] inline void block_sums(const T* packed, const T* x, size_t d, T start, Term term,
                                              typename Simd<T, Bytes>::V (&s)[B]) {
    using V = typename Simd<T, Bytes>::V;
    constexpr size_t W = Bytes / sizeof(T);
    const size_t stride = d * W;  // from one block to the next
    size_t m = 0;                 // coordinates below m go to the eight lanes
#pragma GCC unroll 4
    for (size_t b = 0; b < B; ++b) s[b] = V{} + start;
    if constexpr (Order == SumOrder::eight_lane) {
        m = d & ~static_cast<size_t>(7);
        if (m > 0) {
            V lane[B][8] = {};
            for (size_t g = 0; g < m; g += 8)
#pragma GCC unroll 8
                for (size_t l = 0; l < 8; ++l) {
                    const T xv = x[g + l];
#pragma GCC unroll 4
                    for (size_t b = 0; b < B; ++b)
                        lane[b][l] = lane[b][l] + term(load<V>(packed + b * stride + (g + l) * W), xv);
                }
#pragma GCC unroll 4
            for (size_t b = 0; b < B; ++b) {
                s[b] = lane[b][0];
#pragma GCC unroll 8
                for (size_t l = 1; l < 8; ++l) s[b] = s[b] + lane[b][l];
            }
        }
    }
    for (size_t j = m; j < d; ++j) {
        const T xv = x[j];
#pragma GCC unroll 4
        for (size_t b = 0; b < B; ++b) s[b] = s[b] + term(load<V>(packed + b * stride + j * W), xv);
    }
}

template <class T, size_t Bytes>
[[gnu::always_inline]] inline typename Simd<T, Bytes>::I iota() {
    typename Simd<T, Bytes>::I v;
    for (size_t c = 0; c < Bytes / sizeof(T); ++c) v[c] = static_cast<typename Simd<T, Bytes>::Index>(c);
    return v;
}

// out[c] = the eight-lane sum of term for every packed centre c against x,
// two blocks at a time; each block's sums also go to seen(sums, block)
// (the lanes beyond k of the last block hold padding).
template <class T, size_t Bytes, class Term, class Seen>
[[gnu::always_inline]] inline void all_sums(const PackedCentres<T>& centres, const T* x, T start, Term term, T* out,
                                            Seen&& seen) {
    using V = typename Simd<T, Bytes>::V;
    constexpr size_t W = Bytes / sizeof(T);
    const size_t d = centres.d, k = centres.k;
    const size_t blocks = (k + W - 1) / W;
    const T* packed = centres.values.data();
    size_t blk = 0;
    for (; blk + 2 <= blocks; blk += 2) {
        V s[2];
        block_sums<T, Bytes, SumOrder::eight_lane, 2>(packed + blk * d * W, x, d, start, term, s);
        for (size_t i = 0; i < 2; ++i) {
            seen(s[i], blk + i);
            if ((blk + i + 1) * W <= k) {
                __builtin_memcpy(out + (blk + i) * W, &s[i], sizeof(V));
                continue;
            }
            for (size_t c = 0; c < W && (blk + i) * W + c < k; ++c) out[(blk + i) * W + c] = s[i][c];
        }
    }
    for (; blk < blocks; ++blk) {
        V s[1];
        block_sums<T, Bytes, SumOrder::eight_lane, 1>(packed + blk * d * W, x, d, start, term, s);
        seen(s[0], blk);
        for (size_t c = 0; c < W && blk * W + c < k; ++c) out[blk * W + c] = s[0][c];
    }
}

// Register width of the level in force, in bytes.
inline size_t register_bytes() { return lanes() == Lanes::avx512 ? 64 : lanes() == Lanes::avx2 ? 32 : 16; }

// Register width of the searches `scan` over packed centres of d
// coordinates, in bytes.
size_t pack_bytes(size_t d, Scan scan);

}  // namespace vesk::centre_blocks
