// The eight-lane sums in registers wider than 16 bytes: two 32-byte AVX
// registers of four doubles or one of eight floats, or one 64-byte AVX-512
// register of eight doubles. A lane holds exactly the terms it holds in the
// 16-byte form and adds them in the same order, with plain IEEE addition,
// subtraction and multiplication (no fused multiply-add is enabled), so
// every sum is the same bit for bit; only the number of instructions
// differs. The form is chosen once from the processor's features.
#include <immintrin.h>

#include <atomic>
#include <cstring>

#include "math/unroll.hpp"
#include "math/vector_isa.hpp"

// The vector helpers are always inlined into the function of their
// instruction set, so the calling convention for wide vectors, which GCC
// warns about, never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vesk::math {

namespace {

template <class T, class Term>
VESK_AVX512 T sum_avx512(const T* a, const T* b, size_t n) {
    // Eight floats fill a 32-byte register: a 64-byte one would hold sixteen.
    return eight_lane_sum_in<T, 8 * sizeof(T)>(a, b, n, Term{});
}

template <class T, class Term>
VESK_AVX2 T sum_avx2(const T* a, const T* b, size_t n) {
    return eight_lane_sum_in<T, 32>(a, b, n, Term{});
}

// Correctly rounded square roots of four sums side by side, as std::sqrt's.
// The AVX form is not marked always-inline: the generic templates below
// could not take it; it is inlined once they are inside the wide functions.
[[gnu::always_inline]] inline Quad<float> roots(Quad<float> s) {
    return reinterpret_cast<Quad<float>>(_mm_sqrt_ps(reinterpret_cast<__m128>(s)));
}
VESK_AVX2 inline Quad<double> roots(Quad<double> s) {
    return reinterpret_cast<Quad<double>>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(s)));
}

// The sums of four, or with Root their roots, into out[0..3].
template <class T, class Term, bool Root, size_t Bytes>
[[gnu::always_inline]] inline void sums4_in(const T* a, const T* const* b, size_t n, T* out) {
    Quad<T> s = eight_lane_quad_in<T, Bytes>(a, b, n, Term{});
    if constexpr (Root) s = roots(s);
    std::memcpy(out, &s, sizeof s);
}

template <class T, class Term, bool Root>
VESK_AVX512 void sums4_avx512(const T* a, const T* const* b, size_t n, T* out) {
    sums4_in<T, Term, Root, 8 * sizeof(T)>(a, b, n, out);
}

template <class T, class Term, bool Root>
VESK_AVX2 void sums4_avx2(const T* a, const T* const* b, size_t n, T* out) {
    sums4_in<T, Term, Root, 32>(a, b, n, out);
}

// sum + the distances from a to rows 0 .. 4 * quads - 1 (rows of n values
// one after another), four at a time and added in row order.
template <class T, size_t Bytes>
[[gnu::always_inline]] inline T add_root_quads_in(T sum, const T* a, const T* rows, size_t quads, size_t n) {
    for (size_t q = 0; q < quads; ++q) {
        const T* y = rows + 4 * q * n;
        const T* const quad[4] = {y, y + n, y + 2 * n, y + 3 * n};
        const Quad<T> s = roots(eight_lane_quad_in<T, Bytes>(a, quad, n, SquaredTerm{}));
        for (size_t r = 0; r < 4; ++r) sum = sum + s[r];
    }
    return sum;
}

template <class T>
VESK_AVX512 T root_quads_avx512(T sum, const T* a, const T* rows, size_t quads, size_t n) {
    return add_root_quads_in<T, 8 * sizeof(T)>(sum, a, rows, quads, n);
}

template <class T>
VESK_AVX2 T root_quads_avx2(T sum, const T* a, const T* rows, size_t quads, size_t n) {
    return add_root_quads_in<T, 32>(sum, a, rows, quads, n);
}

template <class T>
VESK_AVX512 void tiles_avx512(const MatrixView<T>& P, const MatrixView<T>& C, size_t d,
                                                     T* out) {
    point_center_tiles_in<T, 8 * sizeof(T)>(P, C, d, out);
}

template <class T>
VESK_AVX2 void tiles_avx2(const MatrixView<T>& P, const MatrixView<T>& C, size_t d, T* out) {
    point_center_tiles_in<T, 32>(P, C, d, out);
}

template <class T, class Term>
LaneSum<T> chosen() {
    if (vector_isa().avx512f) return &sum_avx512<T, Term>;
    if (vector_isa().avx2) return &sum_avx2<T, Term>;
    return nullptr;
}

template <class T, class Term, bool Root>
LaneSums4<T> chosen4() {
    if (vector_isa().avx512f) return &sums4_avx512<T, Term, Root>;
    if (vector_isa().avx2) return &sums4_avx2<T, Term, Root>;
    return nullptr;
}

std::atomic<bool> wide_on{true};

}  // namespace

template <class T, class Term>
LaneSum<T> wide_lane_sum() {
    static const LaneSum<T> sum = chosen<T, Term>();
    return wide_on.load(std::memory_order_relaxed) ? sum : nullptr;
}

template <class T, class Term, bool Root>
LaneSums4<T> wide_lane_sums4() {
    static const LaneSums4<T> sums = chosen4<T, Term, Root>();
    return wide_on.load(std::memory_order_relaxed) ? sums : nullptr;
}

template <class T>
PointCentreTiles<T> wide_point_centre_tiles() {
    static const PointCentreTiles<T> tiles = vector_isa().avx512f ? &tiles_avx512<T>
                                             : vector_isa().avx2  ? &tiles_avx2<T>
                                                                               : nullptr;
    return wide_on.load(std::memory_order_relaxed) ? tiles : nullptr;
}

template <class T>
RootQuads<T> wide_root_quads() {
    static const RootQuads<T> quads = vector_isa().avx512f ? &root_quads_avx512<T>
                                      : vector_isa().avx2  ? &root_quads_avx2<T>
                                                           : nullptr;
    return wide_on.load(std::memory_order_relaxed) ? quads : nullptr;
}

bool use_wide_lanes(bool on) { return wide_on.exchange(on); }

template LaneSum<float> wide_lane_sum<float, SquaredTerm>();
template LaneSum<double> wide_lane_sum<double, SquaredTerm>();
template LaneSum<float> wide_lane_sum<float, AbsTerm>();
template LaneSum<double> wide_lane_sum<double, AbsTerm>();
template RootQuads<double> wide_root_quads<double>();
template PointCentreTiles<float> wide_point_centre_tiles<float>();
template PointCentreTiles<double> wide_point_centre_tiles<double>();
template LaneSums4<float> wide_lane_sums4<float, SquaredTerm>();
template LaneSums4<double> wide_lane_sums4<double, SquaredTerm>();
template LaneSums4<float> wide_lane_sums4<float, AbsTerm>();
template LaneSums4<double> wide_lane_sums4<double, AbsTerm>();
template LaneSums4<float> wide_lane_sums4<float, SquaredTerm, true>();
template LaneSums4<double> wide_lane_sums4<double, SquaredTerm, true>();

}  // namespace vesk::math
