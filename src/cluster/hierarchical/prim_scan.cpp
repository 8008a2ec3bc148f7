/*
 * Runs the inner Prim pass and the tie search declared in the header over flat key arrays, using
 * AVX2 code when the CPU reports it and plain loops otherwise. prim_scan_run lowers keys, records
 * the lowering point in from, and folds the least key and the met flag into the caller's
 * accumulators. first_key_at finds where a given key value sits and whether a second such slot
 * exists. The vector paths take whole blocks of 4 doubles or 8 floats and hand the remaining
 * elements to the scalar code.
 */
#include "cluster/hierarchical/prim_scan.hpp"

#include <immintrin.h>

#include <bit>

#include "math/vector_isa.hpp"

namespace vesk::hierarchical {

namespace {

// Works on local copies of the accumulators and writes them back once. The start j lets the AVX2
// paths hand over their tail: with end = 10 doubles, the vector loop covers 0..7 and this loop
// covers 8 and 9.
template <class T>
void scan_scalar(const T* x, T* key, uint32_t* from, size_t end, uint32_t v, T& smallest, bool& met, size_t j = 0) {
    T s = smallest;
    bool m = met;
    for (; j < end; ++j) prim_take(x[j], key[j], from[j], v, s, m);
    smallest = s;
    met = m;
}

// Lowering a key is rare after the first steps: the lanes that lower are
// written one by one. The minimum is k < s ? k : s lane by lane, so a NaN
// key leaves it alone.
VESK_AVX2 void scan_avx2(const double* x, double* key, uint32_t* from, size_t end, uint32_t v, double& smallest,
                         bool& met) {
    __m256d s = _mm256_set1_pd(smallest), m = _mm256_setzero_pd();
    size_t j = 0;
    for (; j + 4 <= end; j += 4) {
        const __m256d d = _mm256_loadu_pd(x + j);
        __m256d k = _mm256_loadu_pd(key + j);
        // Ordered equality is false for NaN, so NaN distances are caught by the unordered
        // self-compare instead. Both results go into the mask m, which stays set once any lane
        // matches.
        m = _mm256_or_pd(m, _mm256_or_pd(_mm256_cmp_pd(d, k, _CMP_EQ_OQ), _mm256_cmp_pd(d, d, _CMP_UNORD_Q)));
        // An ordered less-than is false when the key is NaN, so keys of points already in the tree
        // are never lowered.
        const __m256d lower = _mm256_cmp_pd(d, k, _CMP_LT_OQ);
        if (const int bits = _mm256_movemask_pd(lower)) {
            k = _mm256_blendv_pd(k, d, lower);
            _mm256_storeu_pd(key + j, k);
            // Bit b of the mask stands for lane b of this block. Clearing the lowest set bit on
            // each pass writes from only for the lanes that were lowered.
            for (unsigned b = unsigned(bits); b; b &= b - 1) from[j + std::countr_zero(b)] = v;
        }
        s = _mm256_min_pd(k, s);
    }
    // Folds the lane minima into the caller's smallest using the same NaN-skipping comparison as
    // the scalar step.
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, s);
    for (double l : lanes) smallest = l < smallest ? l : smallest;
    met |= _mm256_movemask_pd(m) != 0;
    scan_scalar(x, key, from, end, v, smallest, met, j);
}

// The float form works on eight lanes per block and otherwise matches the double form.
VESK_AVX2 void scan_avx2(const float* x, float* key, uint32_t* from, size_t end, uint32_t v, float& smallest,
                         bool& met) {
    __m256 s = _mm256_set1_ps(smallest), m = _mm256_setzero_ps();
    size_t j = 0;
    for (; j + 8 <= end; j += 8) {
        const __m256 d = _mm256_loadu_ps(x + j);
        __m256 k = _mm256_loadu_ps(key + j);
        m = _mm256_or_ps(m, _mm256_or_ps(_mm256_cmp_ps(d, k, _CMP_EQ_OQ), _mm256_cmp_ps(d, d, _CMP_UNORD_Q)));
        const __m256 lower = _mm256_cmp_ps(d, k, _CMP_LT_OQ);
        if (const int bits = _mm256_movemask_ps(lower)) {
            k = _mm256_blendv_ps(k, d, lower);
            _mm256_storeu_ps(key + j, k);
            for (unsigned b = unsigned(bits); b; b &= b - 1) from[j + std::countr_zero(b)] = v;
        }
        s = _mm256_min_ps(k, s);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, s);
    for (float l : lanes) smallest = l < smallest ? l : smallest;
    met |= _mm256_movemask_ps(m) != 0;
    scan_scalar(x, key, from, end, v, smallest, met, j);
}

// n serves as not found. Lanes are visited lowest first, so the first match sets first, and the
// next match returns at once with second set. For example, matches at 3 and 5 return 3 with second
// true. A NaN value compares unequal everywhere and yields n.
VESK_AVX2 size_t first_avx2(const double* key, size_t n, double value, bool& second) {
    const __m256d w = _mm256_set1_pd(value);
    size_t first = n, j = 0;
    for (; j + 4 <= n; j += 4) {
        unsigned bits = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(key + j), w, _CMP_EQ_OQ)));
        for (; bits; bits &= bits - 1) {
            if (first != n) return second = true, first;
            first = j + std::countr_zero(bits);
        }
    }
    for (; j < n; ++j)
        if (key[j] == value) {
            if (first != n) return second = true, first;
            first = j;
        }
    second = false;
    return first;
}

VESK_AVX2 size_t first_avx2(const float* key, size_t n, float value, bool& second) {
    const __m256 w = _mm256_set1_ps(value);
    size_t first = n, j = 0;
    for (; j + 8 <= n; j += 8) {
        unsigned bits = unsigned(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(key + j), w, _CMP_EQ_OQ)));
        for (; bits; bits &= bits - 1) {
            if (first != n) return second = true, first;
            first = j + std::countr_zero(bits);
        }
    }
    for (; j < n; ++j)
        if (key[j] == value) {
            if (first != n) return second = true, first;
            first = j;
        }
    second = false;
    return first;
}

// Because this is a function-local static, the ISA query runs only once, on first use.
bool has_avx2() {
    static const bool avx2 = math::vector_isa().avx2;
    return avx2;
}

}  // namespace

template <class T>
void prim_scan_run(const T* x, T* key, uint32_t* from, size_t count, uint32_t v, T& smallest, bool& met) {
    if (has_avx2()) return scan_avx2(x, key, from, count, v, smallest, met);
    scan_scalar(x, key, from, count, v, smallest, met);
}

// The template bodies live only in this file, so these two element types are the only ones that
// link.
template void prim_scan_run<float>(const float*, float*, uint32_t*, size_t, uint32_t, float&, bool&);
template void prim_scan_run<double>(const double*, double*, uint32_t*, size_t, uint32_t, double&, bool&);

template <class T>
size_t first_key_at(const T* key, size_t n, T value, bool& second) {
    // The scalar loop below keeps the same first-and-second rule as first_avx2.
    if (has_avx2()) return first_avx2(key, n, value, second);
    size_t first = n;
    for (size_t j = 0; j < n; ++j) {
        if (key[j] == value) {
            if (first != n) {
                second = true;
                return first;
            }
            first = j;
        }
    }
    second = false;
    return first;
}

template size_t first_key_at<float>(const float*, size_t, float, bool&);
template size_t first_key_at<double>(const double*, size_t, double, bool&);

}  // namespace vesk::hierarchical
