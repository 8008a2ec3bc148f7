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

}  // namespace

template <class T>
T wide_dot_product(const T* a, const T* b, size_t d) {
    switch (centre_blocks::lanes()) {
    case centre_blocks::Lanes::avx512: return dot_avx512(a, b, d);
    case centre_blocks::Lanes::avx2: return dot_avx2(a, b, d);
    default: return math::eight_lane_sum(a, b, d, math::ProductTerm{});
    }
}

template float wide_dot_product<float>(const float*, const float*, size_t);
template double wide_dot_product<double>(const double*, const double*, size_t);

}  // namespace vesk::spherical
