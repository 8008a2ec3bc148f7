/*
 * Provides the last pass of a SLINK step and instantiates slink for float and double by handing
 * slink_step to build_pointer_representation. The pass has an AVX-512 path that handles eight
 * points per iteration by gathering lambda[pi[l]], and a scalar loop that covers the tail and
 * processors without the gather.
 */
#include "cluster/hierarchical/slink.hpp"

#include <immintrin.h>

#include "cluster/hierarchical/pointer_build.hpp"
#include "math/vector_isa.hpp"

namespace vesk::hierarchical {

namespace {

template <class T>
void relink_scalar(size_t h, uint64_t* pi, const T* lambda, size_t from) {
    for (size_t l = from; l < h; ++l) {
        const uint64_t p = pi[l];
        // Point l is re-pointed at h when its own height is at least that of the point it leads
        // to. A NaN on either side makes the comparison false and keeps p.
        pi[l] = pick<uint64_t>(lambda[l] >= lambda[p], h, p);
    }
}

// _CMP_GE_OQ is false when either side is NaN, as the plain >= is.
VESK_AVX512 void relink_avx512(size_t h, uint64_t* pi, const double* lambda) {
    const __m512i newest = _mm512_set1_epi64(static_cast<long long>(h));
    size_t l = 0;
    for (; l + 8 <= h; l += 8) {
        const __m512i p = _mm512_loadu_si512(pi + l);
        // Scale 8: the indices in p are counted in doubles.
        const __m512d at_p = _mm512_i64gather_pd(p, lambda, 8);
        const __mmask8 ge = _mm512_cmp_pd_mask(_mm512_loadu_pd(lambda + l), at_p, _CMP_GE_OQ);
        _mm512_storeu_si512(pi + l, _mm512_mask_blend_epi64(ge, p, newest));
    }
    // The fewer than eight points left from l go through the scalar loop.
    relink_scalar(h, pi, lambda, l);
}

VESK_AVX512VL void relink_avx512(size_t h, uint64_t* pi, const float* lambda) {
    const __m512i newest = _mm512_set1_epi64(static_cast<long long>(h));
    size_t l = 0;
    for (; l + 8 <= h; l += 8) {
        const __m512i p = _mm512_loadu_si512(pi + l);
        const __m256 at_p = _mm512_i64gather_ps(p, lambda, 4);
        const __mmask8 ge = _mm256_cmp_ps_mask(_mm256_loadu_ps(lambda + l), at_p, _CMP_GE_OQ);
        _mm512_storeu_si512(pi + l, _mm512_mask_blend_epi64(ge, p, newest));
    }
    relink_scalar(h, pi, lambda, l);
}

}  // namespace

template <class T>
void relink_to_newest(size_t h, uint64_t* pi, const T* lambda) {
    // Checked once per type: doubles need AVX-512F, while floats also need AVX-512VL for the
    // 256-bit masked compare.
    static const bool gather =
        std::is_same_v<T, double> ? math::vector_isa().avx512f : math::vector_isa().avx512vl;
    if (gather) return relink_avx512(h, pi, lambda);
    relink_scalar(h, pi, lambda, 0);
}

template void relink_to_newest<float>(size_t, uint64_t*, const float*);
template void relink_to_newest<double>(size_t, uint64_t*, const double*);

template <class T>
MergeHistory<T> slink(const MatrixInput<T>& input) {
    return build_pointer_representation(input, &slink_step<T>);
}

template MergeHistory<float> slink<float>(const MatrixInput<float>&);
template MergeHistory<double> slink<double>(const MatrixInput<double>&);

}  // namespace vesk::hierarchical
