// Which centres of a stretch of eight an Elkan scan still has to look at,
// as bits, tested side by side in SSE2 registers so that the scan branches
// once per eight centres rather than once per centre.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vesk::spherical {

// Bit c - from is set for every centre c in [from, min(from + 8, k)) other
// than `own` that v does not rule out: v is below c's bound and, with
// `half`, below half[c] (a NaN on either side rules nothing out).
template <class T>
[[gnu::always_inline]] inline uint32_t candidate_bits(const T* bound, const T* half, T v, size_t from, size_t k, size_t own) {
    uint32_t bits = 0;
    if (from + 8 <= k) {
        if constexpr (sizeof(T) == 8) {
            const __m128d vv = _mm_set1_pd(v);
            for (size_t q = 0; q < 8; q += 2) {
                __m128d open = _mm_cmpnge_pd(vv, _mm_loadu_pd(bound + from + q));
                if (half) open = _mm_and_pd(open, _mm_cmpnge_pd(vv, _mm_loadu_pd(half + from + q)));
                bits |= static_cast<uint32_t>(_mm_movemask_pd(open)) << q;
            }
        } else {
            const __m128 vv = _mm_set1_ps(v);
            for (size_t q = 0; q < 8; q += 4) {
                __m128 open = _mm_cmpnge_ps(vv, _mm_loadu_ps(bound + from + q));
                if (half) open = _mm_and_ps(open, _mm_cmpnge_ps(vv, _mm_loadu_ps(half + from + q)));
                bits |= static_cast<uint32_t>(_mm_movemask_ps(open)) << q;
            }
        }
    } else {
        for (size_t c = from; c < k; ++c)
            bits |= static_cast<uint32_t>(!(v >= bound[c]) && !(half && v >= half[c])) << (c - from);
    }
    if (own - from < 8) bits &= ~(uint32_t{1} << (own - from));
    return bits;
}

}  // namespace vesk::spherical
