// The eight-lane sums in registers wider than 16 bytes: two 32-byte AVX
// registers of four doubles or one of eight floats, or one 64-byte AVX-512
// register of eight doubles. A lane holds exactly the terms it holds in the
// 16-byte form and adds them in the same order, with plain IEEE addition,
// subtraction and multiplication (no fused multiply-add is enabled), so
// every sum is the same bit for bit; only the number of instructions
// differs. The form is chosen once from the processor's features.
#include <atomic>

#include "math/unroll.hpp"

// The vector helpers are always inlined into the function of their
// instruction set, so the calling convention for wide vectors, which GCC
// warns about, never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vesk::math {

namespace {

template <class T, class Term>
__attribute__((target("avx512f"))) T sum_avx512(const T* a, const T* b, size_t n) {
    // Eight floats fill a 32-byte register: a 64-byte one would hold sixteen.
    return eight_lane_sum_in<T, 8 * sizeof(T)>(a, b, n, Term{});
}

template <class T, class Term>
__attribute__((target("avx2"))) T sum_avx2(const T* a, const T* b, size_t n) {
    return eight_lane_sum_in<T, 32>(a, b, n, Term{});
}

template <class T, class Term>
__attribute__((target("avx512f"))) void sums4_avx512(const T* a, const T* const* b, size_t n, T* out) {
    eight_lane_sums4_in<T, 8 * sizeof(T)>(a, b, n, Term{}, out);
}

template <class T, class Term>
__attribute__((target("avx2"))) void sums4_avx2(const T* a, const T* const* b, size_t n, T* out) {
    eight_lane_sums4_in<T, 32>(a, b, n, Term{}, out);
}

template <class T>
__attribute__((target("avx512f"))) void tiles_avx512(const MatrixView<T>& P, const MatrixView<T>& C, size_t d,
                                                     T* out) {
    point_center_tiles_in<T, 8 * sizeof(T)>(P, C, d, out);
}

template <class T>
__attribute__((target("avx2"))) void tiles_avx2(const MatrixView<T>& P, const MatrixView<T>& C, size_t d, T* out) {
    point_center_tiles_in<T, 32>(P, C, d, out);
}

template <class T, class Term>
LaneSum<T> chosen() {
    if (__builtin_cpu_supports("avx512f")) return &sum_avx512<T, Term>;
    if (__builtin_cpu_supports("avx2")) return &sum_avx2<T, Term>;
    return nullptr;
}

template <class T, class Term>
LaneSums4<T> chosen4() {
    if (__builtin_cpu_supports("avx512f")) return &sums4_avx512<T, Term>;
    if (__builtin_cpu_supports("avx2")) return &sums4_avx2<T, Term>;
    return nullptr;
}

std::atomic<bool> wide_on{true};

}  // namespace

template <class T, class Term>
LaneSum<T> wide_lane_sum() {
    static const LaneSum<T> sum = chosen<T, Term>();
    return wide_on.load(std::memory_order_relaxed) ? sum : nullptr;
}

template <class T, class Term>
LaneSums4<T> wide_lane_sums4() {
    static const LaneSums4<T> sums = chosen4<T, Term>();
    return wide_on.load(std::memory_order_relaxed) ? sums : nullptr;
}

template <class T>
PointCentreTiles<T> wide_point_centre_tiles() {
    static const PointCentreTiles<T> tiles = __builtin_cpu_supports("avx512f") ? &tiles_avx512<T>
                                             : __builtin_cpu_supports("avx2")  ? &tiles_avx2<T>
                                                                               : nullptr;
    return wide_on.load(std::memory_order_relaxed) ? tiles : nullptr;
}

bool use_wide_lanes(bool on) { return wide_on.exchange(on); }

template LaneSum<float> wide_lane_sum<float, SquaredTerm>();
template LaneSum<double> wide_lane_sum<double, SquaredTerm>();
template LaneSum<float> wide_lane_sum<float, AbsTerm>();
template LaneSum<double> wide_lane_sum<double, AbsTerm>();
template PointCentreTiles<float> wide_point_centre_tiles<float>();
template PointCentreTiles<double> wide_point_centre_tiles<double>();
template LaneSums4<float> wide_lane_sums4<float, SquaredTerm>();
template LaneSums4<double> wide_lane_sums4<double, SquaredTerm>();
template LaneSums4<float> wide_lane_sums4<float, AbsTerm>();
template LaneSums4<double> wide_lane_sums4<double, AbsTerm>();

}  // namespace vesk::math
