#include "cluster/kmeans/spherical/many_dots.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cluster/kmeans/spherical/kernels.hpp"

namespace vesk::spherical {

namespace {

typedef double Doubles4 __attribute__((vector_size(32)));
typedef float Floats8 __attribute__((vector_size(32)));
typedef double Doubles8 __attribute__((vector_size(64)));

// The lanes added left to right, then the tail products one by one: the
// ending of the eight-lane order.
template <class T, class Lane>
inline T finish(Lane lane, const T* x, const T* c, size_t whole, size_t d) {
    T s = lane(0);
    for (size_t j = 1; j < 8; ++j) s = s + lane(j);
    for (size_t i = whole; i < d; ++i) s = s + x[i] * c[i];
    return s;
}

__attribute__((target("avx2"))) void dots_avx2(const double* x, const double* centres, size_t k, size_t d,
                                               double* out) {
    const size_t whole = d & ~size_t{7};
    size_t j = 0;
    for (; j + 4 <= k; j += 4) {
        Doubles4 lo[4] = {}, hi[4] = {};
        for (size_t i = 0; i < whole; i += 8) {
            Doubles4 xl, xh;
            std::memcpy(&xl, x + i, sizeof xl);
            std::memcpy(&xh, x + i + 4, sizeof xh);
            for (size_t r = 0; r < 4; ++r) {
                Doubles4 cl, ch;
                const double* c = centres + (j + r) * d + i;
                std::memcpy(&cl, c, sizeof cl);
                std::memcpy(&ch, c + 4, sizeof ch);
                lo[r] = lo[r] + xl * cl;
                hi[r] = hi[r] + xh * ch;
            }
        }
        for (size_t r = 0; r < 4; ++r)
            out[j + r] = finish<double>([&](size_t l) { return l < 4 ? lo[r][l] : hi[r][l - 4]; }, x,
                                        centres + (j + r) * d, whole, d);
    }
    for (; j < k; ++j) out[j] = dot_product(x, centres + j * d, d);
}

// The lane index vector of an eight-element vector type.
typedef int64_t Indices8x64 __attribute__((vector_size(64)));
typedef int32_t Indices8x32 __attribute__((vector_size(32)));
template <class V>
struct LaneIndexOf;
template <>
struct LaneIndexOf<Doubles8> {
    using type = Indices8x64;
};
template <>
struct LaneIndexOf<Floats8> {
    using type = Indices8x32;
};
template <class V>
using LaneIndex = typename LaneIndexOf<V>::type;

// r[l][j] = r[j][l]: eight vectors of eight lanes transposed in three
// rounds of two-vector shuffles.
template <class V>
__attribute__((always_inline)) inline void transpose8(V (&r)[8]) {
    using M = LaneIndex<V>;
    V a[8], b[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = __builtin_shuffle(r[2 * i], r[2 * i + 1], M{0, 8, 2, 10, 4, 12, 6, 14});
        a[2 * i + 1] = __builtin_shuffle(r[2 * i], r[2 * i + 1], M{1, 9, 3, 11, 5, 13, 7, 15});
    }
    for (int i = 0; i < 2; ++i)
        for (int h = 0; h < 2; ++h) {
            const int x = 4 * i + h, y = x + 2;
            b[x] = __builtin_shuffle(a[x], a[y], M{0, 1, 8, 9, 4, 5, 12, 13});
            b[y] = __builtin_shuffle(a[x], a[y], M{2, 3, 10, 11, 6, 7, 14, 15});
        }
    for (int h = 0; h < 4; ++h) {
        r[h] = __builtin_shuffle(b[h], b[h + 4], M{0, 1, 2, 3, 8, 9, 10, 11});
        r[h + 4] = __builtin_shuffle(b[h], b[h + 4], M{4, 5, 6, 7, 12, 13, 14, 15});
    }
}

// The ending of the eight-lane order for eight (row, centre) pairs at once:
// lane[q] holds pair q's lanes; after the transpose, adding the vectors in
// lane order adds every pair's lanes left to right. The tail products
// follow one by one.
template <class T, class V>
__attribute__((always_inline)) inline void finish8(V (&lane)[8], const T* const* xs, const T* const* cs,
                                                   size_t whole, size_t d, T* const* outs) {
    transpose8(lane);
    V s = lane[0];
    for (size_t l = 1; l < 8; ++l) s = s + lane[l];
    for (size_t q = 0; q < 8; ++q) {
        T v = s[q];
        for (size_t i = whole; i < d; ++i) v = v + xs[q][i] * cs[q][i];
        *outs[q] = v;
    }
}

// Eight centres at a time, each centre's eight lanes in one register V
// (float32 with AVX2, float64 with AVX-512); inlined into the callers
// below, which carry the instruction set.
template <class T, class V>
__attribute__((always_inline)) inline void dots_one_register(const T* x, const T* centres, size_t k, size_t d,
                                                             T* out) {
    const size_t whole = d & ~size_t{7};
    for (size_t j = 0; j < k; j += 8) {
        V lane[8] = {};
        for (size_t i = 0; i < whole; i += 8) {
            V xv;
            std::memcpy(&xv, x + i, sizeof xv);
            for (size_t r = 0; r < 8; ++r) {
                V cv;
                std::memcpy(&cv, centres + (j + r) * d + i, sizeof cv);
                lane[r] = lane[r] + xv * cv;
            }
        }
        const T* xs[8];
        const T* cs[8];
        T* outs[8];
        for (size_t r = 0; r < 8; ++r) {
            xs[r] = x;
            cs[r] = centres + (j + r) * d;
            outs[r] = out + j + r;
        }
        finish8<T, V>(lane, xs, cs, whole, d, outs);
    }
}

__attribute__((target("avx512f"))) void dots_avx512(const double* x, const double* centres, size_t k, size_t d,
                                                    double* out) {
    const size_t blocked = k & ~size_t{7};
    dots_one_register<double, Doubles8>(x, centres, blocked, d, out);
    if (blocked < k) dots_avx2(x, centres + blocked * d, k - blocked, d, out + blocked);
}

__attribute__((target("avx2"))) void dots_avx2(const float* x, const float* centres, size_t k, size_t d,
                                               float* out) {
    const size_t blocked = k & ~size_t{7};
    dots_one_register<float, Floats8>(x, centres, blocked, d, out);
    for (size_t j = blocked; j < k; ++j) out[j] = dot_product(x, centres + j * d, d);
}

// P rows against C centres at a time, each pair's eight lanes in one
// register V; the centres left over one at a time.
template <class T, class V, size_t P, size_t C>
__attribute__((always_inline)) inline void dots_rows(const T* const* xs, const T* centres, size_t k, size_t d,
                                                     T* out) {
    const size_t whole = d & ~size_t{7};
    size_t j = 0;
    for (; j + C <= k; j += C) {
        V acc[P][C] = {};
        for (size_t i = 0; i < whole; i += 8) {
            V cv[C];
            for (size_t r = 0; r < C; ++r) std::memcpy(&cv[r], centres + (j + r) * d + i, sizeof(V));
            for (size_t p = 0; p < P; ++p) {
                V xv;
                std::memcpy(&xv, xs[p] + i, sizeof xv);
                for (size_t r = 0; r < C; ++r) acc[p][r] = acc[p][r] + xv * cv[r];
            }
        }
        static_assert(P * C % 8 == 0);
        for (size_t g = 0; g < P * C; g += 8) {
            V lane[8];
            const T* rows[8];
            const T* cs[8];
            T* outs[8];
            for (size_t q = 0; q < 8; ++q) {
                const size_t p = (g + q) / C, r = (g + q) % C;
                lane[q] = acc[p][r];
                rows[q] = xs[p];
                cs[q] = centres + (j + r) * d;
                outs[q] = out + p * k + j + r;
            }
            finish8<T, V>(lane, rows, cs, whole, d, outs);
        }
    }
    for (; j < k; ++j)
        for (size_t p = 0; p < P; ++p) out[p * k + j] = dot_product(xs[p], centres + j * d, d);
}

__attribute__((target("avx512f"))) void rows_avx512(const double* const* xs, const double* centres, size_t k,
                                                    size_t d, double* out) {
    dots_rows<double, Doubles8, 4, 4>(xs, centres, k, d, out);
}
__attribute__((target("avx512f,avx512vl"))) void rows_avx512(const float* const* xs, const float* centres,
                                                             size_t k, size_t d, float* out) {
    dots_rows<float, Floats8, 4, 4>(xs, centres, k, d, out);
}

}  // namespace

template <class T>
void dot_products(const T* const* xs, size_t count, const Matrix<T>& centers, T* out) {
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    const size_t k = centers.rows, d = centers.cols;
    if (count == 4 && d >= 8 && avx512) return rows_avx512(xs, centers.values.data(), k, d, out);
    for (size_t p = 0; p < count; ++p) dot_products(xs[p], centers, out + p * k);
}

template <class T>
void dot_products(const T* x, const Matrix<T>& centers, T* out) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    const size_t k = centers.rows, d = centers.cols;
    if constexpr (std::is_same_v<T, double>)
        if (d >= 8 && avx512) return dots_avx512(x, centers.values.data(), k, d, out);
    if (d >= 8 && avx2) return dots_avx2(x, centers.values.data(), k, d, out);
    for (size_t j = 0; j < k; ++j) out[j] = dot_product(x, centers.row(j), d);
}

template void dot_products<float>(const float*, const Matrix<float>&, float*);
template void dot_products<double>(const double*, const Matrix<double>&, double*);
template void dot_products<float>(const float* const*, size_t, const Matrix<float>&, float*);
template void dot_products<double>(const double* const*, size_t, const Matrix<double>&, double*);

}  // namespace vesk::spherical
