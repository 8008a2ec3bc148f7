// The four-rows-at-a-time part of add_distances, for processors with
// AVX2. Each row's eight lanes are summed as in squared_distance_unrolled;
// the lanes of the four rows are then laid side by side, so that the
// lane-by-lane combination, the remaining coordinates and the square root
// run once for the four rows, every element rounding as the scalar code
// would (no fused multiply-add: AVX2 alone does not enable it). The four
// distances are added to the sum in row order.
//
// Only this file is compiled for AVX2, and only after its includes, so
// that no inline function shared with the rest of the module gets an AVX2
// body.
#include <immintrin.h>

#include <cstddef>

#pragma GCC push_options
#pragma GCC target("avx2")

namespace vesk::eval {

namespace {

typedef double Doubles4 __attribute__((vector_size(32)));
typedef double Unaligned4 __attribute__((vector_size(32), aligned(8), may_alias));

inline Doubles4 load4(const double* p) { return *reinterpret_cast<const Unaligned4*>(p); }

}  // namespace

double add_distance_quads_avx2(double sum, const double* x, const double* rows, size_t quads, size_t d) {
    const size_t m = d & ~static_cast<size_t>(7);
    for (size_t q = 0; q < quads; ++q) {
        const double* y0 = rows + 4 * q * d;
        const double* y1 = y0 + d;
        const double* y2 = y1 + d;
        const double* y3 = y2 + d;
        // Lanes 0-3 and 4-7 of each row.
        Doubles4 a0 = {}, a1 = {}, b0 = {}, b1 = {}, c0 = {}, c1 = {}, e0 = {}, e1 = {}, t;
        for (size_t i = 0; i < m; i += 8) {
            const Doubles4 x0 = load4(x + i), x1 = load4(x + i + 4);
            t = x0 - load4(y0 + i), a0 = a0 + t * t;
            t = x1 - load4(y0 + i + 4), a1 = a1 + t * t;
            t = x0 - load4(y1 + i), b0 = b0 + t * t;
            t = x1 - load4(y1 + i + 4), b1 = b1 + t * t;
            t = x0 - load4(y2 + i), c0 = c0 + t * t;
            t = x1 - load4(y2 + i + 4), c1 = c1 + t * t;
            t = x0 - load4(y3 + i), e0 = e0 + t * t;
            t = x1 - load4(y3 + i + 4), e1 = e1 + t * t;
        }
        // Lane j of the four rows side by side, combined left to right.
        Doubles4 s = {0.0, 0.0, 0.0, 0.0};
        if (m > 0) {
            s = Doubles4{a0[0], b0[0], c0[0], e0[0]};
            s = s + Doubles4{a0[1], b0[1], c0[1], e0[1]};
            s = s + Doubles4{a0[2], b0[2], c0[2], e0[2]};
            s = s + Doubles4{a0[3], b0[3], c0[3], e0[3]};
            s = s + Doubles4{a1[0], b1[0], c1[0], e1[0]};
            s = s + Doubles4{a1[1], b1[1], c1[1], e1[1]};
            s = s + Doubles4{a1[2], b1[2], c1[2], e1[2]};
            s = s + Doubles4{a1[3], b1[3], c1[3], e1[3]};
        }
        for (size_t i = m; i < d; ++i) {
            t = x[i] - Doubles4{y0[i], y1[i], y2[i], y3[i]};
            s = s + t * t;
        }
        s = reinterpret_cast<Doubles4>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(s)));
        sum += s[0];
        sum += s[1];
        sum += s[2];
        sum += s[3];
    }
    return sum;
}

}  // namespace vesk::eval

#pragma GCC pop_options
