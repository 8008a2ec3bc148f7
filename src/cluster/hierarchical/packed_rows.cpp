// The packed distance kernels, compiled for SSE2, AVX2 and AVX-512 and
// chosen once from the processor's features. A vector of eight lanes holds
// one term of eight pairs; the lanes of the eight-lane order become eight
// such vectors, combined left to right as the scalar sum combines them.
#include "cluster/hierarchical/packed_rows.hpp"

#include <immintrin.h>

#include <cstring>

#include "math/unroll.hpp"
#include "math/vector_isa.hpp"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace vesk::hierarchical {

namespace {

// Eight lanes of T (a dependent vector_size in an alias would be dropped).
template <class T>
struct EightOf;
template <>
struct EightOf<float> {
    typedef float V __attribute__((vector_size(32)));
};
template <>
struct EightOf<double> {
    typedef double V __attribute__((vector_size(64)));
};

// Correctly rounded square roots of eight values in place, as std::sqrt's.
// The AVX forms are not always-inline (the generic template could not take
// them); they are inlined inside the functions of their instruction set.
struct RootsSse {
    [[gnu::always_inline]] void operator()(double* p) const {
        for (size_t r = 0; r < 8; r += 2) _mm_storeu_pd(p + r, _mm_sqrt_pd(_mm_loadu_pd(p + r)));
    }
    [[gnu::always_inline]] void operator()(float* p) const {
        for (size_t r = 0; r < 8; r += 4) _mm_storeu_ps(p + r, _mm_sqrt_ps(_mm_loadu_ps(p + r)));
    }
};
struct RootsAvx2 {
    VESK_AVX2 void operator()(double* p) const {
        _mm256_storeu_pd(p, _mm256_sqrt_pd(_mm256_loadu_pd(p)));
        _mm256_storeu_pd(p + 4, _mm256_sqrt_pd(_mm256_loadu_pd(p + 4)));
    }
    VESK_AVX2 void operator()(float* p) const {
        _mm256_storeu_ps(p, _mm256_sqrt_ps(_mm256_loadu_ps(p)));
    }
};
struct RootsAvx512 {
    VESK_AVX512 void operator()(double* p) const {
        _mm512_storeu_pd(p, _mm512_sqrt_pd(_mm512_loadu_pd(p)));
    }
    VESK_AVX512 void operator()(float* p) const {
        _mm256_storeu_ps(p, _mm256_sqrt_ps(_mm256_loadu_ps(p)));
    }
};
struct NoRoots {
    template <class T>
    [[gnu::always_inline]] void operator()(T*) const {}
};

template <class T, class Term, bool EightLane, class Roots>
[[gnu::always_inline]] inline void groups_in(const T* a, const T* g, size_t count, size_t d, T* out) {
    using V = typename EightOf<T>::V;
    static_assert(sizeof(V) == pack_width * sizeof(T));
    const size_t m = EightLane ? d & ~static_cast<size_t>(7) : 0;
    const Term term{};
    for (size_t q = 0; q < count; ++q, g += pack_width * d, out += pack_width) {
        V s = {};
        if (m > 0) {
            // Each lane starts at +0; a term is never -0 (a square or an
            // absolute value), so +0 + term is the term itself.
            V lane[8];
#pragma GCC unroll 8
            for (size_t j = 0; j < 8; ++j) {
                V y;
                std::memcpy(&y, g + j * pack_width, sizeof y);
                lane[j] = term(V{} + a[j], y);
            }
            for (size_t i = 8; i < m; i += 8)
#pragma GCC unroll 8
                for (size_t j = 0; j < 8; ++j) {
                    V y;
                    std::memcpy(&y, g + (i + j) * pack_width, sizeof y);
                    lane[j] = lane[j] + term(V{} + a[i + j], y);
                }
            s = lane[0];
#pragma GCC unroll 8
            for (size_t j = 1; j < 8; ++j) s = s + lane[j];
        }
        size_t k = m;
        if (m == 0 && d > 0) {
            V y;
            std::memcpy(&y, g, sizeof y);
            s = term(V{} + a[0], y);
            k = 1;
        }
        for (; k < d; ++k) {
            V y;
            std::memcpy(&y, g + k * pack_width, sizeof y);
            s = s + term(V{} + a[k], y);
        }
        std::memcpy(out, &s, sizeof s);
        Roots{}(out);
    }
}

template <class T, class Term, bool EightLane, class Roots>
void groups_sse(const T* a, const T* g, size_t count, size_t d, T* out) {
    groups_in<T, Term, EightLane, Roots>(a, g, count, d, out);
}
template <class T, class Term, bool EightLane, class Roots>
VESK_AVX2 void groups_avx2(const T* a, const T* g, size_t count, size_t d, T* out) {
    groups_in<T, Term, EightLane, Roots>(a, g, count, d, out);
}
template <class T, class Term, bool EightLane, class Roots>
VESK_AVX512 void groups_avx512(const T* a, const T* g, size_t count, size_t d, T* out) {
    groups_in<T, Term, EightLane, Roots>(a, g, count, d, out);
}

template <class T, class Term, bool EightLane, bool Root>
PackedDistances<T> chosen() {
    const math::VectorIsa& isa = math::vector_isa();
    if (isa.avx512f) return &groups_avx512<T, Term, EightLane, std::conditional_t<Root, RootsAvx512, NoRoots>>;
    if (isa.avx2) return &groups_avx2<T, Term, EightLane, std::conditional_t<Root, RootsAvx2, NoRoots>>;
    return &groups_sse<T, Term, EightLane, std::conditional_t<Root, RootsSse, NoRoots>>;
}

}  // namespace

std::optional<PackedKernel> packed_kernel(Distance kind) {
    switch (kind) {
        case Distance::euclidean: return PackedKernel{PackedOrder::eight_lane, PackedTerm::squared, true};
        case Distance::sqeuclidean: return PackedKernel{PackedOrder::eight_lane, PackedTerm::squared, false};
        case Distance::manhattan: return PackedKernel{PackedOrder::eight_lane, PackedTerm::absolute, false};
        default: return std::nullopt;
    }
}

template <class T>
PackedDistances<T> packed_distances(PackedKernel k) {
    using math::AbsTerm, math::SquaredTerm;
    if (k.order == PackedOrder::sequential) return chosen<T, SquaredTerm, false, false>();
    if (k.term == PackedTerm::absolute) return chosen<T, AbsTerm, true, false>();
    return k.root ? chosen<T, SquaredTerm, true, true>() : chosen<T, SquaredTerm, true, false>();
}

template PackedDistances<float> packed_distances<float>(PackedKernel);
template PackedDistances<double> packed_distances<double>(PackedKernel);

}  // namespace vesk::hierarchical
