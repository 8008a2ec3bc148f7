#include "cluster/kmeans/spherical/kernels.hpp"

#include "cluster/kmeans/lanes.hpp"
#include "math/vector_isa.hpp"

// The vector helpers are always inlined into the function of their
// instruction set, so the calling convention for wide vectors never comes
// into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vesk::spherical {

namespace {

template <class T>
VESK_AVX512 T dot_avx512(const T* a, const T* b, size_t d) {
    // Eight floats fill a 32-byte register.
    return math::eight_lane_sum_in<T, 8 * sizeof(T)>(a, b, d, math::ProductTerm{});
}

template <class T>
VESK_AVX2 T dot_avx2(const T* a, const T* b, size_t d) {
    return math::eight_lane_sum_in<T, 32>(a, b, d, math::ProductTerm{});
}

template <class T>
VESK_AVX512 void dots4_avx512(const T* a, const T* const* b, size_t d, T* out) {
    math::eight_lane_sums4_in<T, 8 * sizeof(T)>(a, b, d, math::ProductTerm{}, out);
}

template <class T>
VESK_AVX2 void dots4_avx2(const T* a, const T* const* b, size_t d, T* out) {
    math::eight_lane_sums4_in<T, 32>(a, b, d, math::ProductTerm{}, out);
}

// Whether the AVX-512 forms pay for rows of d values: for floats they hold
// the same 32-byte registers as the AVX2 ones; for doubles the 64-byte
// registers were measured on Sapphire Rapids up to a quarter slower below
// 256 coordinates, up to a fifth faster from there. The tests' forced
// level takes them at every d.
template <class T>
bool wide_dots_pay(size_t d) {
    return sizeof(T) == 4 || d >= 256 || centre_blocks::lanes_forced();
}

}  // namespace

template <class T>
T wide_dot_product(const T* a, const T* b, size_t d) {
    switch (centre_blocks::lanes()) {
    case centre_blocks::Lanes::avx512:
        if (wide_dots_pay<T>(d)) return dot_avx512(a, b, d);
        return dot_avx2(a, b, d);
    case centre_blocks::Lanes::avx2: return dot_avx2(a, b, d);
    default: return math::eight_lane_sum(a, b, d, math::ProductTerm{});
    }
}

template <class T>
void four_dot_products(const T* a, const T* const* b, size_t d, T* out) {
    if (d >= 4) {
        switch (centre_blocks::lanes()) {
        case centre_blocks::Lanes::avx512:
            if (wide_dots_pay<T>(d)) return dots4_avx512(a, b, d, out);
            return dots4_avx2(a, b, d, out);
        case centre_blocks::Lanes::avx2: return dots4_avx2(a, b, d, out);
        default: break;
        }
    }
    for (size_t r = 0; r < 4; ++r) out[r] = dot_product(a, b[r], d);
}

template float wide_dot_product<float>(const float*, const float*, size_t);
template double wide_dot_product<double>(const double*, const double*, size_t);
template void four_dot_products<float>(const float*, const float* const*, size_t, float*);
template void four_dot_products<double>(const double*, const double* const*, size_t, double*);

}  // namespace vesk::spherical
