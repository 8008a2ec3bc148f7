#include "cluster/kmeans/spherical/many_dots.hpp"

#include <immintrin.h>

#include <cmath>
#include <limits>
#include <utility>

#include "api/errors.hpp"
#include "cluster/kmeans/centre_blocks.hpp"
#include "cluster/kmeans/spherical/kernels.hpp"
#include "math/vector_isa.hpp"

// The vector helpers below are always inlined into the function of their
// instruction set, so the calling convention for wide vectors, which GCC
// warns about, never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vesk::spherical {

namespace {

using centre_blocks::iota;
using centre_blocks::Simd;

// dot_product adds its first product to -0 below four coordinates.
template <class T>
T start_of(size_t d) {
    return d < 4 ? T(-0.0) : T(0);
}

template <class T, size_t Bytes, size_t B>
[[gnu::always_inline]] inline void similarities(const T* packed, const T* x, size_t d,
                                                typename Simd<T, Bytes>::V (&s)[B]) {
    centre_blocks::block_sums<T, Bytes, SumOrder::eight_lane, B>(packed, x, d, start_of<T>(d),
                                                                  centre_blocks::Product{}, s);
}

template <class T, size_t Bytes>
[[gnu::always_inline]] inline void all_in(const PackedCentres<T>& centres, const T* x, T* out) {
    centre_blocks::all_sums<T, Bytes>(centres, x, start_of<T>(centres.d), centre_blocks::Product{}, out,
                                      [](const auto&, size_t) {});
}

// Per lane the largest similarity of the centres c = lane (mod W) seen so
// far and its centre, strictly greater winning, so the lowest index keeps
// a tie and a NaN never enters; padding lanes of the last block count as
// -infinity. The current centre's similarity is kept on the side.
template <class T, size_t Bytes>
struct LaneTops {
    using V = typename Simd<T, Bytes>::V;
    using I = typename Simd<T, Bytes>::I;
    static constexpr size_t W = Bytes / sizeof(T);

    V top = V{} - std::numeric_limits<T>::infinity();
    I index = I{} - 1;
    T current_value = std::numeric_limits<T>::quiet_NaN();

    [[gnu::always_inline]] void take(V s, size_t blk, size_t last, I real_last, size_t current) {
        using Index = typename Simd<T, Bytes>::Index;
        if (blk == last) s = real_last ? s : V{} - std::numeric_limits<T>::infinity();
        if (current / W == blk) current_value = s[current % W];
        const I win = s > top;
        top = win ? s : top;
        index = win ? iota<T, Bytes>() + static_cast<Index>(blk * W) : index;
    }
};

// The largest lane of top (which holds no NaN).
template <class V>
[[gnu::always_inline]] inline auto largest_lane(V top) {
    constexpr size_t W = sizeof(V) / sizeof(top[0]);
    auto m = top[0];
#pragma GCC unroll 16
    for (size_t c = 1; c < W; ++c) m = top[c] > m ? top[c] : m;
    return m;
}

// Of the lanes that took a centre (index >= 0) and hold m: the lowest
// index and that lane's value (the largest index where there is none).
template <class V, class I>
[[gnu::always_inline]] inline auto lowest_holding(V top, I index, decltype(top[0] + 0) m) {
    using T = decltype(top[0] + 0);
    using Index = decltype(index[0] + 0);
    constexpr size_t W = sizeof(V) / sizeof(T);
    const I candidates = (top == m) & (index >= 0);
    const I numbers = candidates ? index : I{} + std::numeric_limits<Index>::max();
    Index lowest = numbers[0];
    size_t lane = 0;
#pragma GCC unroll 16
    for (size_t c = 1; c < W; ++c)
        if (numbers[c] < lowest) {
            lowest = numbers[c];
            lane = c;
        }
    return std::pair<T, Index>{top[lane], lowest};
}

// The same in 64-byte registers, the comparisons kept in mask registers;
// mostly one lane holds m and is read directly. (Not always inline: they
// are inlined once the search is inside the AVX-512 function.)
VESK_AVX512 inline float largest_lane(Simd<float, 64>::V top) {
    return _mm512_reduce_max_ps(reinterpret_cast<__m512>(top));
}

VESK_AVX512 inline double largest_lane(Simd<double, 64>::V top) {
    return _mm512_reduce_max_pd(reinterpret_cast<__m512d>(top));
}

VESK_AVX512 inline std::pair<float, int> lowest_holding(Simd<float, 64>::V top, Simd<float, 64>::I index, float m) {
    const __m512 values = reinterpret_cast<__m512>(top);
    const __m512i at = reinterpret_cast<__m512i>(index);
    __mmask16 lanes = _mm512_mask_cmpeq_ps_mask(_mm512_cmpge_epi32_mask(at, _mm512_setzero_si512()), values,
                                                _mm512_set1_ps(m));
    if (lanes == 0) return {0.0f, std::numeric_limits<int>::max()};
    if ((lanes & (lanes - 1)) != 0)
        lanes = _mm512_cmpeq_epi32_mask(at, _mm512_set1_epi32(_mm512_mask_reduce_min_epi32(lanes, at)));
    return {_mm512_cvtss_f32(_mm512_maskz_compress_ps(lanes, values)),
            _mm_cvtsi128_si32(_mm512_castsi512_si128(_mm512_maskz_compress_epi32(lanes, at)))};
}

VESK_AVX512 inline std::pair<double, long long> lowest_holding(Simd<double, 64>::V top, Simd<double, 64>::I index,
                                                               double m) {
    const __m512d values = reinterpret_cast<__m512d>(top);
    const __m512i at = reinterpret_cast<__m512i>(index);
    __mmask8 lanes = _mm512_mask_cmpeq_pd_mask(_mm512_cmpge_epi64_mask(at, _mm512_setzero_si512()), values,
                                               _mm512_set1_pd(m));
    if (lanes == 0) return {0.0, std::numeric_limits<long long>::max()};
    if ((lanes & (lanes - 1)) != 0)
        lanes = _mm512_cmpeq_epi64_mask(at, _mm512_set1_epi64(_mm512_mask_reduce_min_epi64(lanes, at)));
    return {_mm512_cvtsd_f64(_mm512_maskz_compress_pd(lanes, values)),
            _mm_cvtsi128_si64(_mm512_castsi512_si128(_mm512_maskz_compress_epi64(lanes, at)))};
}

template <class T, size_t Bytes, size_t B>
[[gnu::always_inline]] inline void choose_in(const PackedCentres<T>& centres, const T* rows, ptrdiff_t stride,
                                             size_t count, const uint64_t* current, uint64_t* choice, T* best) {
    using V = typename Simd<T, Bytes>::V;
    using I = typename Simd<T, Bytes>::I;
    using Index = typename Simd<T, Bytes>::Index;
    constexpr size_t W = Bytes / sizeof(T);
    const size_t d = centres.d, k = centres.k, blocks = (k + W - 1) / W;
    const T* packed = centres.values.data();
    const I real_last = iota<T, Bytes>() < static_cast<Index>(k - (blocks - 1) * W);
    for (size_t p = 0; p < count; ++p) {
        const T* x = rows + static_cast<ptrdiff_t>(p) * stride;
        const size_t cur = current ? current[p] : SIZE_MAX;
        LaneTops<T, Bytes> t;
        T first = T(0);
        size_t blk = 0;
        for (; blk + B <= blocks; blk += B) {
            V s[B];
            similarities<T, Bytes, B>(packed + blk * d * W, x, d, s);
            if (blk == 0) first = s[0][0];
#pragma GCC unroll 4
            for (size_t i = 0; i < B; ++i) t.take(s[i], blk + i, blocks - 1, real_last, cur);
        }
        for (; blk < blocks; ++blk) {
            V s[1];
            similarities<T, Bytes, 1>(packed + blk * d * W, x, d, s);
            if (blk == 0) first = s[0][0];
            t.take(s[0], blk, blocks - 1, real_last, cur);
        }
        // In index order from centre 0: a NaN there is never beaten.
        // Otherwise m is the largest similarity; the current centre keeps
        // it, else the lowest index among the lanes holding it (centre 0
        // when no lane took a centre: every similarity is -infinity).
        uint64_t b = 0;
        T value = first;
        if (!std::isnan(first)) {
            const T m = largest_lane(t.top);
            if (cur < k && t.current_value == m) {
                b = cur;
                value = t.current_value;
            } else {
                const auto [held, lowest] = lowest_holding(t.top, t.index, m);
                if (lowest != std::numeric_limits<Index>::max()) {
                    b = static_cast<uint64_t>(lowest);
                    value = held;
                }
            }
        }
        choice[p] = b;
        best[p] = value;
    }
}

template <class T, size_t Bytes>
[[gnu::always_inline]] inline void choose_any(const PackedCentres<T>& centres, const T* rows, ptrdiff_t stride,
                                              size_t count, const uint64_t* current, uint64_t* choice, T* best) {
    // Below eight coordinates every sum is one chain of additions: four
    // blocks at a time keep the arithmetic units busy.
    if (centres.d < 8) choose_in<T, Bytes, 4>(centres, rows, stride, count, current, choice, best);
    else choose_in<T, Bytes, 2>(centres, rows, stride, count, current, choice, best);
}

template <class T>
VESK_AVX512 void choose_avx512(const PackedCentres<T>& centres, const T* rows, ptrdiff_t stride, size_t count,
                               const uint64_t* current, uint64_t* choice, T* best) {
    choose_any<T, 64>(centres, rows, stride, count, current, choice, best);
}

template <class T>
VESK_AVX2 void choose_avx2(const PackedCentres<T>& centres, const T* rows, ptrdiff_t stride, size_t count,
                           const uint64_t* current, uint64_t* choice, T* best) {
    choose_any<T, 32>(centres, rows, stride, count, current, choice, best);
}

template <class T>
void choose_generic(const PackedCentres<T>& centres, const T* rows, ptrdiff_t stride, size_t count,
                    const uint64_t* current, uint64_t* choice, T* best) {
    choose_any<T, 16>(centres, rows, stride, count, current, choice, best);
}

template <class T>
VESK_AVX512 void all_avx512(const PackedCentres<T>& centres, const T* x, T* out) {
    all_in<T, 64>(centres, x, out);
}

template <class T>
VESK_AVX2 void all_avx2(const PackedCentres<T>& centres, const T* x, T* out) {
    all_in<T, 32>(centres, x, out);
}

template <class T>
void all_generic(const PackedCentres<T>& centres, const T* x, T* out) {
    all_in<T, 16>(centres, x, out);
}

// One centre at a time, for centre counts beyond the range of the lane
// indices: the scan in index order itself.
template <class T>
void choose_scalar(const PackedCentres<T>& centres, const T* rows, ptrdiff_t stride, size_t count,
                   const uint64_t* current, uint64_t* choice, T* best) {
    std::vector<T> sims(centres.k);
    for (size_t p = 0; p < count; ++p) {
        centre_similarities(centres, rows + static_cast<ptrdiff_t>(p) * stride, sims.data());
        choice[p] = most_similar_of(sims.data(), centres.k, current ? current[p] : SIZE_MAX, best[p]);
    }
}

}  // namespace

template <class T>
void centre_similarities(const PackedCentres<T>& centres, const T* x, T* out) {
    if (centres.width * sizeof(T) == 64) all_avx512(centres, x, out);
    else if (centres.width * sizeof(T) == 32) all_avx2(centres, x, out);
    else all_generic(centres, x, out);
}

template <class T>
void most_similar(const PackedCentres<T>& centres, const T* rows, ptrdiff_t stride, size_t count,
                  const uint64_t* current, uint64_t* choice, T* best) {
    if (count == 0) return;
    if (centres.k == 0) throw InternalFault("index out of bounds: the len is 0 but the index is 0");
    if (centres.k > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        choose_scalar(centres, rows, stride, count, current, choice, best);
    else if (centres.width * sizeof(T) == 64) choose_avx512(centres, rows, stride, count, current, choice, best);
    else if (centres.width * sizeof(T) == 32) choose_avx2(centres, rows, stride, count, current, choice, best);
    else choose_generic(centres, rows, stride, count, current, choice, best);
}

template void centre_similarities<float>(const PackedCentres<float>&, const float*, float*);
template void centre_similarities<double>(const PackedCentres<double>&, const double*, double*);
template void most_similar<float>(const PackedCentres<float>&, const float*, ptrdiff_t, size_t, const uint64_t*,
                                  uint64_t*, float*);
template void most_similar<double>(const PackedCentres<double>&, const double*, ptrdiff_t, size_t, const uint64_t*,
                                   uint64_t*, double*);

}  // namespace vesk::spherical
