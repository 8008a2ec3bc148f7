// The evaluation of many FasterPAM candidates in one sweep down the rows of
// the condensed triangle. Candidate j reads row j (the objects before it)
// and then one value from each later row (its column); walking the rows in
// order gives every candidate its objects in increasing order, so each sum
// is added up exactly as best_swap_for_candidate adds it, while the
// candidates of a sweep share the cache lines of the rows and the records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <emmintrin.h>

#include "api/interrupt.hpp"
#include "kmedoids/column_codes.hpp"
#include "kmedoids/util.hpp"

namespace vesk::kmedoids {

// The records as compact columns, as the sweeps read them, with the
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

// The terms of add_candidate_terms, from the columns.
template <class T, class L>
inline void add_column_terms(T djo, T nearest, T second, L& sum, L& entry) {
    if (djo < nearest) {
        sum += widen(djo) - widen(nearest);
        entry += widen(nearest) - widen(second);
    } else if (djo < second) {
        entry += widen(djo) - widen(second);
    }
}

// Bit t set where d[t] < nearest[t] or d[t] < second[t], t < m <= 64: the
// objects whose terms are not zero, found without a branch per object.
template <class T>
inline uint64_t term_bits(const T* d, const T* nearest, const T* second, size_t m) {
    uint64_t bits = 0;
    for (size_t t = 0; t < m; ++t)
        bits |= (static_cast<uint64_t>(d[t] < nearest[t]) | static_cast<uint64_t>(d[t] < second[t])) << t;
    return bits;
}

// The same for the columns at[0 .. m) of one row against one object's
// two distances.
template <class T>
inline uint64_t column_term_bits(const T* row, const size_t* at, size_t m, T nearest, T second) {
    uint64_t bits = 0;
    for (size_t t = 0; t < m; ++t) {
        const T d = row[at[t]];
        bits |= (static_cast<uint64_t>(d < nearest) | static_cast<uint64_t>(d < second)) << t;
    }
    return bits;
}

// SSE2 forms of the two for float and double (the same ordered compare:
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

inline uint64_t column_term_bits(const double* row, const size_t* at, size_t m, double nearest, double second) {
    const __m128d a = _mm_set1_pd(nearest), b = _mm_set1_pd(second);
    uint64_t bits = 0;
    size_t t = 0;
    for (; t + 2 <= m; t += 2) {
        const __m128d v = _mm_set_pd(row[at[t + 1]], row[at[t]]);
        bits |= static_cast<uint64_t>(_mm_movemask_pd(_mm_or_pd(_mm_cmplt_pd(v, a), _mm_cmplt_pd(v, b)))) << t;
    }
    if (t < m) bits |= column_term_bits<double>(row, at + t, m - t, nearest, second) << t;
    return bits;
}

inline uint64_t column_term_bits(const float* row, const size_t* at, size_t m, float nearest, float second) {
    const __m128 a = _mm_set1_ps(nearest), b = _mm_set1_ps(second);
    uint64_t bits = 0;
    size_t t = 0;
    for (; t + 4 <= m; t += 4) {
        const __m128 v = _mm_set_ps(row[at[t + 3]], row[at[t + 2]], row[at[t + 1]], row[at[t]]);
        bits |= static_cast<uint64_t>(_mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(v, a), _mm_cmplt_ps(v, b)))) << t;
    }
    if (t < m) bits |= column_term_bits<float>(row, at + t, m - t, nearest, second) << t;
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

// Evaluates the candidates `js` (object numbers, increasing, distinct) of
// the triangle `values` over n objects: out[c] := best_swap_for_candidate
// of js[c]. The objects whose terms are zero (most of them) are told apart
// first, without a branch each, and only the others are added up.
template <class T, class L>
class CandidateSweep {
public:
    void run(const T* values, size_t n, std::span<const size_t> js, const RecordColumns<T>& rc,
             std::span<const L> removal, std::pair<L, uint32_t>* out) {
        const size_t w = js.size(), k = removal.size();
        if (w == 0) return;
        entries_.resize((w + 1) * k);
        L* const entries = entries_.data();      // entries[s * w + c]: slot-major, a row's side by side
        L* const own = entries_.data() + w * k;  // candidate i's, while its row is read
        sums_.assign(w, L{});
        size_t active = 0;  // js[0 .. active) have had their rows
        for (size_t i = js[0]; i < n; ++i) {
            if ((i & 1023) == 0) throw_if_interrupted();
            const T* row = values + (i == 0 ? 0 : i * (i - 1) / 2);
            if (active > 0) {
                // The column of every active candidate. Few candidates each
                // land on a line of their own at every row: those of a
                // later row are asked for ahead.
                if (active <= few && i + ahead < n) {
                    const size_t a = i + ahead;
                    const T* later = values + a * (a - 1) / 2;
                    for (size_t c = 0; c < active; ++c) __builtin_prefetch(later + js[c]);
                }
                const T nd = rc.nearest[i], sd = rc.second[i];
                L* const entry = entries + size_t{rc.slot[i]} * w;
                for (size_t c0 = 0; c0 < active; c0 += 64) {
                    const size_t m = std::min<size_t>(64, active - c0);
                    const size_t* at = js.data() + c0;
                    for (uint64_t bits = column_term_bits(row, at, m, nd, sd); bits != 0; bits &= bits - 1) {
                        const size_t c = c0 + static_cast<size_t>(__builtin_ctzll(bits));
                        add_column_terms(row[js[c]], nd, sd, sums_[c], entry[c]);
                    }
                }
            }
            if (active < w && js[active] == i) {
                std::copy(removal.begin(), removal.end(), own);
                add_own_row(row, i, rc, sums_[active], own);
                for (size_t s = 0; s < k; ++s) entries[s * w + active] = own[s];
                ++active;
            }
        }
        for (size_t c = 0; c < w; ++c) {
            for (size_t s = 0; s < k; ++s) own[s] = entries[s * w + c];
            const uint32_t b = first_minimum<L>(std::span<const L>(own, k));
            out[c] = {sums_[c] + own[b], b};
        }
    }

private:
    static constexpr size_t ahead = 16, few = 32;
    std::vector<L> entries_, sums_;
};

}  // namespace vesk::kmedoids
