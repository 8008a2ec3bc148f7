// FasterPAM's evaluation of one candidate, bit for bit that of
// best_swap_for_candidate, reading less: the objects whose terms are zero
// (most of them) are told apart first, without a branch each (by SIMD
// compares along the candidate's row, and by its column codes below the
// diagonal), and only the others are read and added up, in object order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <emmintrin.h>

#include "kmedoids/column_codes.hpp"
#include "kmedoids/util.hpp"

namespace vesk::kmedoids {

// The records as compact columns, as coded_candidate reads them, with the
// highest order code a distance may have and still fall below one of an
// object's two (a NaN distance has none below it).
template <class T>
struct RecordColumns {
    std::vector<T> nearest, second;
    std::vector<uint32_t> slot;
    std::vector<uint16_t> code_limit;

    void assign(const std::vector<AssignmentRecord<T>>& records) {
        const size_t n = records.size();
        nearest.resize(n);
        second.resize(n);
        slot.resize(n);
        code_limit.resize(n);
        auto limit = [](T x) { return x == x ? order_code(x) : uint16_t{0}; };
        for (size_t o = 0; o < n; ++o) {
            nearest[o] = records[o].nearest.distance;
            second[o] = records[o].second.distance;
            slot[o] = records[o].nearest.slot;
            code_limit[o] = std::max(limit(nearest[o]), limit(second[o]));
        }
    }
};

// Bit t set where d[t] < nearest[t] or d[t] < second[t], t < m <= 64: the
// objects whose terms are not zero, found without a branch per object.
template <class T>
inline uint64_t term_bits(const T* d, const T* nearest, const T* second, size_t m) {
    uint64_t bits = 0;
    for (size_t t = 0; t < m; ++t)
        bits |= (static_cast<uint64_t>(d[t] < nearest[t]) | static_cast<uint64_t>(d[t] < second[t])) << t;
    return bits;
}

// SSE2 forms for float and double (the same ordered compare:
// false when a value is NaN).
inline uint64_t term_bits(const double* d, const double* nearest, const double* second, size_t m) {
    uint64_t bits = 0;
    size_t t = 0;
    for (; t + 2 <= m; t += 2) {
        const __m128d v = _mm_loadu_pd(d + t);
        const __m128d hit = _mm_or_pd(_mm_cmplt_pd(v, _mm_loadu_pd(nearest + t)), _mm_cmplt_pd(v, _mm_loadu_pd(second + t)));
        bits |= static_cast<uint64_t>(_mm_movemask_pd(hit)) << t;
    }
    if (t < m) bits |= term_bits<double>(d + t, nearest + t, second + t, m - t) << t;
    return bits;
}

inline uint64_t term_bits(const float* d, const float* nearest, const float* second, size_t m) {
    uint64_t bits = 0;
    size_t t = 0;
    for (; t + 4 <= m; t += 4) {
        const __m128 v = _mm_loadu_ps(d + t);
        const __m128 hit = _mm_or_ps(_mm_cmplt_ps(v, _mm_loadu_ps(nearest + t)), _mm_cmplt_ps(v, _mm_loadu_ps(second + t)));
        bits |= static_cast<uint64_t>(_mm_movemask_ps(hit)) << t;
    }
    if (t < m) bits |= term_bits<float>(d + t, nearest + t, second + t, m - t) << t;
    return bits;
}

// The row part of candidate i: the terms of the objects 0 .. i-1 (row i)
// and of i itself, in that order.
template <class T, class L>
inline void add_own_row(const T* row, size_t i, const RecordColumns<T>& rc, L& sum, L* own) {
    const T* nearest = rc.nearest.data();
    const T* second = rc.second.data();
    const uint32_t* slot = rc.slot.data();
    for (size_t o0 = 0; o0 < i; o0 += 64) {
        const size_t m = std::min<size_t>(64, i - o0);
        for (uint64_t bits = term_bits(row + o0, nearest + o0, second + o0, m); bits != 0; bits &= bits - 1) {
            const size_t o = o0 + static_cast<size_t>(__builtin_ctzll(bits));
            add_column_terms(row[o], nearest[o], second[o], sum, own[slot[o]]);
        }
    }
    add_column_terms(T{0}, nearest[i], second[i], sum, own[slot[i]]);
}

// Bit t set where code[t] <= limit[t], t < m <= 64.
inline uint64_t code_bits(const uint16_t* code, const uint16_t* limit, size_t m) {
    uint64_t bits = 0;
    size_t t = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; t + 8 <= m; t += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(code + t));
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(limit + t));
        const __m128i within = _mm_cmpeq_epi16(_mm_subs_epu16(c, l), zero);  // c <= l, unsigned
        bits |= static_cast<uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(within, zero))) << t;
    }
    for (; t < m; ++t) bits |= static_cast<uint64_t>(code[t] <= limit[t]) << t;
    return bits;
}

// best_swap_for_candidate of j, bit for bit, with its column read through
// the codes of column j (`codes`): only the objects whose code is within
// their limit are read from the triangle.
template <class T, class L>
std::pair<L, uint32_t> coded_candidate(const T* values, size_t n, size_t j, const uint16_t* codes,
                                       const RecordColumns<T>& rc, std::span<const L> removal, std::vector<L>& own,
                                       std::vector<size_t>& hits) {
    own.assign(removal.begin(), removal.end());
    L sum{};
    add_own_row(values + (j == 0 ? 0 : j * (j - 1) / 2), j, rc, sum, own.data());
    // The objects within their limits first, their values asked for at
    // once (they lie a cache line apart each), then their terms in order.
    hits.clear();
    for (size_t o0 = j + 1; o0 < n; o0 += 64) {
        const size_t m = std::min<size_t>(64, n - o0);
        for (uint64_t bits = code_bits(codes + (o0 - j - 1), rc.code_limit.data() + o0, m); bits != 0;
             bits &= bits - 1) {
            const size_t o = o0 + static_cast<size_t>(__builtin_ctzll(bits));
            __builtin_prefetch(values + o * (o - 1) / 2 + j);
            hits.push_back(o);
        }
    }
    for (const size_t o : hits)
        add_column_terms(values[o * (o - 1) / 2 + j], rc.nearest[o], rc.second[o], sum, own[rc.slot[o]]);
    const uint32_t b = first_minimum<L>(std::span<const L>(own));
    return {sum + own[b], b};
}

}  // namespace vesk::kmedoids
