#include "cluster/kmeans/spherical/loosen.hpp"

#include <immintrin.h>

#include <cstring>

#include "cluster/kmeans/centre_blocks.hpp"
#include "cluster/kmeans/spherical/bounds.hpp"
#include "math/vector_isa.hpp"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace vesk::spherical {

namespace {

using centre_blocks::load;

typedef double D8 __attribute__((vector_size(64)));
typedef float F16 __attribute__((vector_size(64)));
typedef double D4 __attribute__((vector_size(32)));
typedef float F8 __attribute__((vector_size(32)));

VESK_AVX512 inline D8 root(D8 v) { return reinterpret_cast<D8>(_mm512_sqrt_pd(reinterpret_cast<__m512d>(v))); }
VESK_AVX512 inline F16 root(F16 v) { return reinterpret_cast<F16>(_mm512_sqrt_ps(reinterpret_cast<__m512>(v))); }
VESK_AVX2 inline D4 root(D4 v) { return reinterpret_cast<D4>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v))); }
VESK_AVX2 inline F8 root(F8 v) { return reinterpret_cast<F8>(_mm256_sqrt_ps(reinterpret_cast<__m256>(v))); }

template <class T>
void upper_scalar(T* row, const T* p, size_t from, size_t k) {
    for (size_t j = from; j < k; ++j) row[j] = loosen_upper(cap_at_one(row[j]), p[j]);
}

// loosen_upper lane by lane: 1 once the turn reaches the bound's angle,
// else u * p plus the root of a positive (1 - u^2)(1 - p^2) (NaN stays NaN).
template <class V>
[[gnu::always_inline]] inline V upper_of(V u, V pv, V qv) {
    const V one = V{} + 1, zero = V{};
    u = u > one ? one : u;
    const V t = (one - u * u) * qv;
    const V value = u * pv + root(t > zero ? t : zero);
    return u >= pv ? one : value;
}

template <class T, class V>
[[gnu::always_inline]] inline void upper_lanes(T* row, const T* p, const T* q, size_t k) {
    constexpr size_t W = sizeof(V) / sizeof(T);
    if (k < W) {
        // One register, its spare lanes a turn of 1 (and bounds of 0)
        // whose results are dropped.
        T u[W], pp[W], qq[W];
        for (size_t l = 0; l < W; ++l) {
            u[l] = l < k ? row[l] : T(0);
            pp[l] = l < k ? p[l] : T(1);
            qq[l] = l < k ? q[l] : T(0);
        }
        const V out = upper_of(load<V>(u), load<V>(pp), load<V>(qq));
        std::memcpy(u, &out, sizeof out);
        for (size_t l = 0; l < k; ++l) row[l] = u[l];
        return;
    }
    // The last register's worth, read before the loop changes any of it:
    // loosened last, its lanes that the loop covered get the same values
    // again.
    const V last = load<V>(row + k - W);
    size_t j = 0;
    for (; j + W <= k; j += W) {
        const V out = upper_of(load<V>(row + j), load<V>(p + j), load<V>(q + j));
        std::memcpy(row + j, &out, sizeof out);
    }
    if (j == k) return;
    const V out = upper_of(last, load<V>(p + k - W), load<V>(q + k - W));
    std::memcpy(row + k - W, &out, sizeof out);
}

template <class T, class V>
VESK_AVX512 void upper_avx512(T* row, const T* p, const T* q, size_t k) {
    upper_lanes<T, V>(row, p, q, k);
}

template <class T, class V>
VESK_AVX2 void upper_avx2(T* row, const T* p, const T* q, size_t k) {
    upper_lanes<T, V>(row, p, q, k);
}

template <class T>
void upper_generic(T* row, const T* p, const T*, size_t k) {
    upper_scalar(row, p, 0, k);
}

}  // namespace

// Whether 64-byte registers loosen rows of k bounds at least as fast as
// 32-byte ones: measured on Sapphire Rapids, floats below 128 centres
// loosen up to a fifth faster in 32-byte registers (a tenth slower from
// 128); for doubles the Elkan passes run alike either way. The tests'
// forced level takes them at every k.
template <class T>
bool wide_rows_pay(size_t k) {
    return centre_blocks::lanes_forced() || sizeof(T) == 8 || k >= 128;
}

template <class T>
UpperRowKernel<T> upper_row_kernel(size_t k) {
    using Wide = std::conditional_t<sizeof(T) == 8, D8, F16>;
    using Narrow = std::conditional_t<sizeof(T) == 8, D4, F8>;
    switch (centre_blocks::lanes()) {
    case centre_blocks::Lanes::avx512:
        if (wide_rows_pay<T>(k)) return &upper_avx512<T, Wide>;
        return &upper_avx2<T, Narrow>;
    case centre_blocks::Lanes::avx2: return &upper_avx2<T, Narrow>;
    default: return &upper_generic<T>;
    }
}

template UpperRowKernel<float> upper_row_kernel<float>(size_t);
template UpperRowKernel<double> upper_row_kernel<double>(size_t);

}  // namespace vesk::spherical
