#include "cluster/kmeans/nearest_centre.hpp"

#include "cluster/kmeans/centre_blocks.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "api/errors.hpp"
#include "math/vector_isa.hpp"

// The vector helpers below are always inlined into the function of their
// instruction set, so the calling convention for wide vectors, which GCC
// warns about, never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vesk {

namespace {

using centre_blocks::iota;
using centre_blocks::load;
using centre_blocks::Simd;

// Squared distances from x to the B consecutive blocks at `packed`.
template <class T, size_t Bytes, SumOrder Order, size_t B>
[[gnu::always_inline]] inline void block_distances(const T* packed, const T* x, size_t d,
                                                   typename Simd<T, Bytes>::V (&s)[B]) {
    centre_blocks::block_sums<T, Bytes, Order, B>(packed, x, d, T(0), centre_blocks::Squared{}, s);
}

// Lanes of the last block beyond k hold padding, never a candidate.
template <class T, size_t Bytes>
struct LastBlock {
    size_t index;
    typename Simd<T, Bytes>::I real;
};

// Per lane: the best of the centres c = lane (mod W) so far, in index order
// with a strict less-than, so the lowest index wins among equals and a NaN
// never wins.
template <class T, size_t Bytes>
[[gnu::always_inline]] inline void take(const typename Simd<T, Bytes>::V& block, size_t blk,
                                        const LastBlock<T, Bytes>& last, typename Simd<T, Bytes>::V& best,
                                        typename Simd<T, Bytes>::I& best_index) {
    using V = typename Simd<T, Bytes>::V;
    using I = typename Simd<T, Bytes>::I;
    using Index = typename Simd<T, Bytes>::Index;
    const V s = blk == last.index ? (last.real ? block : V{} + std::numeric_limits<T>::infinity()) : block;
    const I win = s < best;
    best = win ? s : best;
    best_index = win ? iota<T, Bytes>() + static_cast<Index>(blk * (Bytes / sizeof(T))) : best_index;
}

// Over the lanes that took a centre (index >= 0; their values hold no
// NaN): the smallest value, and the lowest index among the lanes holding
// it (+inf and the largest index where no lane took one). One lane at a
// time in 16- and 32-byte registers.
template <class V, class I>
[[gnu::always_inline]] inline auto nearest_lane(V best, I index) {
    using T = decltype(best[0] + 0);
    using Index = decltype(index[0] + 0);
    constexpr size_t W = sizeof(V) / sizeof(T);
    const I taken = index >= 0;
    const V values = taken ? best : V{} + std::numeric_limits<T>::infinity();
    T m = values[0];
#pragma GCC unroll 16
    for (size_t c = 1; c < W; ++c) m = values[c] < m ? values[c] : m;
    const I candidates = (values == m) & taken;
    const I numbers = candidates ? index : I{} + std::numeric_limits<Index>::max();
    Index lowest = numbers[0];
#pragma GCC unroll 16
    for (size_t c = 1; c < W; ++c) lowest = numbers[c] < lowest ? numbers[c] : lowest;
    return std::pair<T, Index>{m, lowest};
}

// In 64-byte registers by halving, the lanes' comparisons kept in mask
// registers; mostly one lane holds the smallest value and its index is
// read directly. (Not always inline: they are inlined once the search is
// inside the AVX-512 function.)
VESK_AVX512 inline std::pair<float, int> nearest_lane(Simd<float, 64>::V best, Simd<float, 64>::I index) {
    const __m512i at = reinterpret_cast<__m512i>(index);
    const __mmask16 taken = _mm512_cmpge_epi32_mask(at, _mm512_setzero_si512());
    const __m512 values =
        _mm512_mask_blend_ps(taken, _mm512_set1_ps(std::numeric_limits<float>::infinity()), reinterpret_cast<__m512>(best));
    const float m = _mm512_reduce_min_ps(values);
    const __mmask16 at_m = _mm512_mask_cmpeq_ps_mask(taken, values, _mm512_set1_ps(m));
    if (at_m == 0) return {m, std::numeric_limits<int>::max()};
    if ((at_m & (at_m - 1)) == 0)
        return {m, _mm_cvtsi128_si32(_mm512_castsi512_si128(_mm512_maskz_compress_epi32(at_m, at)))};
    return {m, _mm512_mask_reduce_min_epi32(at_m, at)};
}

VESK_AVX512 inline std::pair<double, long long> nearest_lane(Simd<double, 64>::V best, Simd<double, 64>::I index) {
    const __m512i at = reinterpret_cast<__m512i>(index);
    const __mmask8 taken = _mm512_cmpge_epi64_mask(at, _mm512_setzero_si512());
    const __m512d values = _mm512_mask_blend_pd(taken, _mm512_set1_pd(std::numeric_limits<double>::infinity()),
                                                reinterpret_cast<__m512d>(best));
    const double m = _mm512_reduce_min_pd(values);
    const __mmask8 at_m = _mm512_mask_cmpeq_pd_mask(taken, values, _mm512_set1_pd(m));
    if (at_m == 0) return {m, std::numeric_limits<long long>::max()};
    if ((at_m & (at_m - 1)) == 0)
        return {m, _mm_cvtsi128_si64(_mm512_castsi512_si128(_mm512_maskz_compress_epi64(at_m, at)))};
    return {m, _mm512_mask_reduce_min_epi64(at_m, at)};
}

template <class T, size_t Bytes, SumOrder Order, size_t B>
[[gnu::always_inline]] inline void search(const PackedCentres<T>& centres, const T* rows, size_t count,
                                          uint64_t* label, T* distance) {
    using V = typename Simd<T, Bytes>::V;
    using I = typename Simd<T, Bytes>::I;
    using Index = typename Simd<T, Bytes>::Index;
    constexpr size_t W = Bytes / sizeof(T);
    const size_t d = centres.d;
    const size_t k = centres.k;
    const size_t blocks = (k + W - 1) / W;
    const T* packed = centres.values.data();
    const T inf = std::numeric_limits<T>::infinity();

    const LastBlock<T, Bytes> last{blocks - 1, iota<T, Bytes>() < static_cast<Index>(k - (blocks - 1) * W)};

    for (size_t p = 0; p < count; ++p) {
        const T* x = rows + p * d;
        V best = V{} + inf;
        I best_index = I{} - 1;
        T first = T(0);
        size_t blk = 0;
        for (; blk + B <= blocks; blk += B) {
            V s[B];
            block_distances<T, Bytes, Order, B>(packed + blk * d * W, x, d, s);
            if (blk == 0) first = s[0][0];
#pragma GCC unroll 4
            for (size_t i = 0; i < B; ++i) take<T, Bytes>(s[i], blk + i, last, best, best_index);
        }
        for (; blk < blocks; ++blk) {
            V s[1];
            block_distances<T, Bytes, Order, 1>(packed + blk * d * W, x, d, s);
            if (blk == 0) first = s[0][0];
            take<T, Bytes>(s[0], blk, last, best, best_index);
        }
        // The scan in index order starts from centre 0: a NaN there is never
        // beaten; otherwise the smallest lane wins, ties to the lower index.
        // Lanes hold no NaN, and lane 0 never exceeds centre 0's value, so
        // that is the smallest (value, index) over the lanes that took a
        // centre, found without a branch per lane.
        T value = first;
        uint64_t b = 0;
        if (!std::isnan(first)) {
            const auto [m, lowest] = nearest_lane(best, best_index);
            if (lowest != std::numeric_limits<Index>::max() && m != first) {
                value = m;
                b = static_cast<uint64_t>(lowest);
            }
        }
        label[p] = b;
        distance[p] = value;
    }
}

template <class T, size_t Bytes, size_t B>
[[gnu::always_inline]] inline void search_any(const PackedCentres<T>& centres, SumOrder order, const T* rows,
                                              size_t count, uint64_t* label, T* distance) {
    // The plain order has one dependent chain per block: four blocks at a
    // time keep the arithmetic units busy.
    if (order == SumOrder::plain) search<T, Bytes, SumOrder::plain, 4>(centres, rows, count, label, distance);
    else search<T, Bytes, SumOrder::eight_lane, B>(centres, rows, count, label, distance);
}

template <class T>
VESK_AVX512 void search_avx512(const PackedCentres<T>& centres, SumOrder order, const T* rows,
                                                      size_t count, uint64_t* label, T* distance) {
    search_any<T, 64, 2>(centres, order, rows, count, label, distance);
}

template <class T>
VESK_AVX2 void search_avx2(const PackedCentres<T>& centres, SumOrder order, const T* rows,
                                                 size_t count, uint64_t* label, T* distance) {
    search_any<T, 32, 1>(centres, order, rows, count, label, distance);
}

template <class T>
void search_generic(const PackedCentres<T>& centres, SumOrder order, const T* rows, size_t count, uint64_t* label,
                    T* distance) {
    search_any<T, 16, 1>(centres, order, rows, count, label, distance);
}

// x turned by H lanes: lane c takes lane c + H (mod the width), the
// shuffle's lane numbers a constant.
template <size_t H, class Vec, size_t... C>
[[gnu::always_inline]] inline Vec turned(Vec x, std::index_sequence<C...>) {
    using Lane = decltype((x < x)[0] + 0);
    typedef Lane Mask __attribute__((vector_size(sizeof(Vec))));
    return __builtin_shuffle(x, Mask{static_cast<Lane>((C + H) % sizeof...(C))...});
}

template <size_t H, class Vec>
[[gnu::always_inline]] inline Vec turned(Vec x) {
    return turned<H>(x, std::make_index_sequence<sizeof(Vec) / sizeof(x[0])>{});
}

// The lanes [From, From + half the width) of x.
template <size_t From, class Vec, size_t... C>
[[gnu::always_inline]] inline auto half_of(Vec x, std::index_sequence<C...>) {
    return __builtin_shufflevector(x, x, (From + C)...);
}

// The smallest lane of x (which holds no NaN): down to 16 bytes, the
// smaller of the two halves, lane by lane; then the smaller of every lane
// and the lane half the width away, then a quarter, ...
template <class Vec>
[[gnu::always_inline]] inline auto smallest_lane(Vec x) {
    constexpr size_t W = sizeof(Vec) / sizeof(x[0]);
    if constexpr (sizeof(Vec) > 16) {
        const auto low = half_of<0>(x, std::make_index_sequence<W / 2>{});
        const auto high = half_of<W / 2>(x, std::make_index_sequence<W / 2>{});
        return smallest_lane(high < low ? high : low);
    } else if constexpr (W > 1) {
        const Vec y = turned<W / 2>(x);
        x = y < x ? y : x;
        if constexpr (W > 2) {
            const Vec z = turned<1>(x);
            x = z < x ? z : x;
        }
        static_assert(W <= 4);
        return x[0];
    } else {
        return x[0];
    }
}

// Per lane the Depth nearest of the centres c = lane (mod W) so far in the
// order (value, index): strict less-than in index order, so NaN and +inf
// never enter. The skipped centre and the padding of the last block count
// as +inf.
template <class T, size_t Bytes, size_t Depth>
struct LaneNearest {
    using V = typename Simd<T, Bytes>::V;
    using I = typename Simd<T, Bytes>::I;
    using Index = typename Simd<T, Bytes>::Index;
    static constexpr size_t W = Bytes / sizeof(T);
    V v[Depth];
    I at_v[Depth];
    T skipped = T(0);  // the distance of the skipped centre

    LaneNearest() {
        for (size_t r = 0; r < Depth; ++r) {
            v[r] = V{} + std::numeric_limits<T>::infinity();
            at_v[r] = I{} - 1;
        }
    }

    [[gnu::always_inline]] void take(V s, size_t blk, const LastBlock<T, Bytes>& last, size_t skip) {
        const V inf = V{} + std::numeric_limits<T>::infinity();
        if (blk == last.index) s = last.real ? s : inf;
        I at = iota<T, Bytes>() + static_cast<Index>(blk * W);
        if (skip / W == blk) {
            skipped = s[skip % W];
            s = at == static_cast<Index>(skip) ? inf : s;
        }
        // Insertion into the sorted lanes: a value that goes before rank r
        // pushes rank r down.
#pragma GCC unroll 3
        for (size_t r = 0; r < Depth; ++r) {
            const I before = s < v[r];
            const V pushed = before ? v[r] : s;
            const I pushed_at = before ? at_v[r] : at;
            v[r] = before ? s : v[r];
            at_v[r] = before ? at : at_v[r];
            s = pushed;
            at = pushed_at;
        }
    }

    // The Depth smallest (value, index) pairs over the lanes, in order
    // (index k and +inf where there are fewer): each lane's entries are
    // already in that order, so the lanes are merged head by head, the
    // smallest head (the lowest index among equal values) taken each time,
    // in the registers. Only a lane that took a centre holds a value below
    // +inf, and the indices of the lanes differ.
    [[gnu::always_inline]] void merged(size_t k, T* value, size_t* index) const {
        const I none = I{} + std::numeric_limits<Index>::max();
        V head = v[0];
        I head_at = at_v[0];
        I used = I{};
        for (size_t r = 0; r < Depth; ++r) {
            const T m = smallest_lane(head);
            if (!(m < std::numeric_limits<T>::infinity())) {
                for (; r < Depth; ++r) {
                    value[r] = std::numeric_limits<T>::infinity();
                    index[r] = k;
                }
                return;
            }
            const Index lowest = smallest_lane(head == m ? head_at : none);
            value[r] = m;
            index[r] = static_cast<size_t>(lowest);
            if (r + 1 == Depth) return;
            // The lane of that entry moves on to its next one.
            const I taken = head_at == lowest;
            used = taken ? used + 1 : used;
            V next = V{} + std::numeric_limits<T>::infinity();
            I next_at = I{} - 1;
#pragma GCC unroll 3
            for (size_t q = 1; q < Depth; ++q) {
                next = used == static_cast<Index>(q) ? v[q] : next;
                next_at = used == static_cast<Index>(q) ? at_v[q] : next_at;
            }
            head = taken ? next : head;
            head_at = taken ? next_at : head_at;
        }
    }
};

// The two nearest centres other than `skip`; with `unique`, whether
// neither of their distances is held by a third centre.
template <class T, size_t Bytes, SumOrder Order, size_t B, size_t Depth>
[[gnu::always_inline]] inline TwoBest<T> two_nearest(const PackedCentres<T>& centres, const T* x, size_t skip,
                                                     bool* unique, T* skipped) {
    using V = typename Simd<T, Bytes>::V;
    using Index = typename Simd<T, Bytes>::Index;
    constexpr size_t W = Bytes / sizeof(T);
    const size_t d = centres.d, k = centres.k, blocks = (k + W - 1) / W;
    const T* packed = centres.values.data();
    const LastBlock<T, Bytes> last{blocks - 1, iota<T, Bytes>() < static_cast<Index>(k - (blocks - 1) * W)};
    LaneNearest<T, Bytes, Depth> lanes;
    size_t blk = 0;
    for (; blk + B <= blocks; blk += B) {
        V s[B];
        block_distances<T, Bytes, Order, B>(packed + blk * d * W, x, d, s);
#pragma GCC unroll 4
        for (size_t i = 0; i < B; ++i) lanes.take(s[i], blk + i, last, skip);
    }
    for (; blk < blocks; ++blk) {
        V s[1];
        block_distances<T, Bytes, Order, 1>(packed + blk * d * W, x, d, s);
        lanes.take(s[0], blk, last, skip);
    }
    T value[Depth];
    size_t index[Depth];
    lanes.merged(k, value, index);
    if constexpr (Depth == 3)
        *unique = !(index[1] < k && value[1] == value[0]) && !(index[2] < k && value[2] == value[1]);
    if (skipped) *skipped = lanes.skipped;
    return {index[0], value[0], index[1], value[1]};
}

template <class T, size_t Bytes>
[[gnu::always_inline]] inline TwoBest<T> two_nearest_any(const PackedCentres<T>& centres, SumOrder order,
                                                         const T* x, size_t skip, bool* unique, T* skipped) {
    constexpr size_t B = Bytes == 64 ? 2 : 1;
    if (unique) {
        if (order == SumOrder::plain)
            return two_nearest<T, Bytes, SumOrder::plain, 4, 3>(centres, x, skip, unique, skipped);
        return two_nearest<T, Bytes, SumOrder::eight_lane, B, 3>(centres, x, skip, unique, skipped);
    }
    if (order == SumOrder::plain) return two_nearest<T, Bytes, SumOrder::plain, 4, 2>(centres, x, skip, unique, skipped);
    return two_nearest<T, Bytes, SumOrder::eight_lane, B, 2>(centres, x, skip, unique, skipped);
}

template <class T>
VESK_AVX512 TwoBest<T> two_avx512(const PackedCentres<T>& centres, SumOrder order, const T* x, size_t skip,
                                  bool* unique, T* skipped) {
    return two_nearest_any<T, 64>(centres, order, x, skip, unique, skipped);
}

template <class T>
VESK_AVX2 TwoBest<T> two_avx2(const PackedCentres<T>& centres, SumOrder order, const T* x, size_t skip,
                              bool* unique, T* skipped) {
    return two_nearest_any<T, 32>(centres, order, x, skip, unique, skipped);
}

template <class T>
TwoBest<T> two_generic(const PackedCentres<T>& centres, SumOrder order, const T* x, size_t skip, bool* unique,
                       T* skipped) {
    return two_nearest_any<T, 16>(centres, order, x, skip, unique, skipped);
}

// Per lane the four smallest of the distances it took, ascending, equal
// ones counted apart (NaN and the padding of the last block as +inf),
// through min/max exchanges.
template <class T, size_t Bytes>
struct LaneSmallest {
    using V = typename Simd<T, Bytes>::V;
    V low[4];

    LaneSmallest() {
        for (V& v : low) v = V{} + std::numeric_limits<T>::infinity();
    }
    [[gnu::always_inline]] void take(V x) {
        const V inf = V{} + std::numeric_limits<T>::infinity();
        x = x == x ? x : inf;
#pragma GCC unroll 4
        for (size_t r = 0; r < 4; ++r) {
            const auto less = x < low[r];
            const V lo = less ? x : low[r];
            x = less ? low[r] : x;
            low[r] = lo;
        }
    }
    // The four smallest over all lanes, ascending: lane by lane, the four
    // of every lane merged with those of the lane half the width away,
    // then a quarter, ..., until lane 0 holds the four of all lanes.
    [[gnu::always_inline]] void merged(T* out) const {
        V a[4] = {low[0], low[1], low[2], low[3]};
        merge_turned<Bytes / sizeof(T) / 2>(a);
        for (size_t r = 0; r < 4; ++r) out[r] = a[r][0];
    }

  private:
    [[gnu::always_inline]] static void order(V& x, V& y) {
        const auto swap = y < x;
        const V lo = swap ? y : x;
        y = swap ? x : y;
        x = lo;
    }
    // The four smallest of a and of a turned by H lanes, ascending: with
    // both ascending, the smaller of a[i] and the other's [3 - i] are the
    // four smallest, in a rise then a fall, which two rounds of exchanges
    // order.
    template <size_t H>
    [[gnu::always_inline]] static void merge_turned(V (&a)[4]) {
        V c[4];
#pragma GCC unroll 4
        for (size_t i = 0; i < 4; ++i) {
            const V b = turned<H>(a[3 - i]);
            c[i] = b < a[i] ? b : a[i];
        }
        order(c[0], c[2]);
        order(c[1], c[3]);
        order(c[0], c[1]);
        order(c[2], c[3]);
#pragma GCC unroll 4
        for (size_t i = 0; i < 4; ++i) a[i] = c[i];
        if constexpr (H > 1) merge_turned<H / 2>(a);
    }
};

template <class T, size_t Bytes>
[[gnu::always_inline]] inline void all_distances(const PackedCentres<T>& centres, const T* x, T* out, T* smallest4) {
    using V = typename Simd<T, Bytes>::V;
    using Index = typename Simd<T, Bytes>::Index;
    constexpr size_t W = Bytes / sizeof(T);
    const size_t k = centres.k;
    LaneSmallest<T, Bytes> smallest;
    centre_blocks::all_sums<T, Bytes>(centres, x, T(0), centre_blocks::Squared{}, out, [&](const V& s, size_t blk) {
        if (!smallest4) return;
        if ((blk + 1) * W <= k) smallest.take(s);
        else smallest.take(iota<T, Bytes>() < static_cast<Index>(k - blk * W) ? s : V{} + std::numeric_limits<T>::infinity());
    });
    if (smallest4) smallest.merged(smallest4);
}

template <class T>
VESK_AVX512 void all_distances_avx512(const PackedCentres<T>& centres, const T* x, T* out, T* smallest4) {
    all_distances<T, 64>(centres, x, out, smallest4);
}

template <class T>
VESK_AVX2 void all_distances_avx2(const PackedCentres<T>& centres, const T* x, T* out, T* smallest4) {
    all_distances<T, 32>(centres, x, out, smallest4);
}

template <class T>
void all_distances_generic(const PackedCentres<T>& centres, const T* x, T* out, T* smallest4) {
    all_distances<T, 16>(centres, x, out, smallest4);
}

// The squared distance of `x` to packed centre `c`, one centre at a time in
// the sum order `order` (what the vector search computes in its lanes).
template <class T>
T packed_distance(const PackedCentres<T>& centres, SumOrder order, size_t c, const T* x) {
    const size_t d = centres.d;
    const size_t W = centres.width;
    const size_t m = order == SumOrder::eight_lane ? (d & ~static_cast<size_t>(7)) : 0;
    const T* packed = centres.values.data() + (c / W) * d * W + c % W;
    auto term = [&](size_t j) {
        const T diff = packed[j * W] - x[j];
        return diff * diff;
    };
    T s = T(0);
    if (m > 0) {
        T lane[8] = {};
        for (size_t g = 0; g < m; g += 8)
            for (size_t l = 0; l < 8; ++l) lane[l] = lane[l] + term(g + l);
        s = lane[0];
        for (size_t l = 1; l < 8; ++l) s = s + lane[l];
    }
    for (size_t j = m; j < d; ++j) s = s + term(j);
    return s;
}

// One centre at a time, for centre counts beyond the range of the lane
// indices of the vector search.
template <class T>
void search_scalar(const PackedCentres<T>& centres, SumOrder order, const T* rows, size_t count, uint64_t* label,
                   T* distance) {
    for (size_t p = 0; p < count; ++p) {
        const T* x = rows + p * centres.d;
        T best = T(0);
        uint64_t b = 0;
        for (size_t c = 0; c < centres.k; ++c) {
            const T s = packed_distance(centres, order, c, x);
            if (c == 0 || s < best) {
                best = s;
                b = c;
            }
        }
        label[p] = b;
        distance[p] = best;
    }
}

}  // namespace

namespace {

centre_blocks::Lanes widest_lanes() {
    using centre_blocks::Lanes;
    return math::vector_isa().avx512f ? Lanes::avx512 : math::vector_isa().avx2 ? Lanes::avx2 : Lanes::generic;
}

std::atomic<centre_blocks::Lanes>& chosen_lanes() {
    static std::atomic<centre_blocks::Lanes> chosen{widest_lanes()};
    return chosen;
}

std::atomic<bool> forced{false};

// Whether 64-byte blocks serve the searches `scan` over k centres of d
// coordinates faster than 32-byte ones (measured on Sapphire Rapids, one
// thread, for d from 2 to 256 and k from 16 to 64, both element types).
// Searching every point, the wide blocks win at every shape. Where only
// the points whose bounds fail are searched, the work between searches
// dominates at low d, and the 32-byte blocks are as fast or up to a fifth
// faster: below 8 coordinates for the two nearest centres, below 64 for
// all the similarities.
bool wide_lanes_pay(Scan scan, size_t d) {
    switch (scan) {
    case Scan::every_point: return true;
    case Scan::bounded_distances: return d >= 8;
    case Scan::bounded_similarities: return d >= 64;
    }
    return true;
}

}  // namespace

centre_blocks::Lanes centre_blocks::lanes() { return chosen_lanes().load(std::memory_order_relaxed); }

centre_blocks::Lanes centre_blocks::use_lanes(Lanes wanted) {
    forced.store(true, std::memory_order_relaxed);
    return chosen_lanes().exchange(std::min(wanted, widest_lanes()));
}

bool centre_blocks::lanes_forced() { return forced.load(std::memory_order_relaxed); }

void centre_blocks::use_chosen_lanes() {
    chosen_lanes().store(widest_lanes(), std::memory_order_relaxed);
    forced.store(false, std::memory_order_relaxed);
}

size_t centre_blocks::pack_bytes(size_t d, Scan scan) {
    const size_t widest = register_bytes();
    if (widest < 64 || lanes_forced()) return widest;
    return wide_lanes_pay(scan, d) ? 64 : 32;
}

template <class T>
PackedCentres<T> pack_centres(const Matrix<T>& centers, Scan scan) {
    PackedCentres<T> p;
    p.k = centers.rows;
    p.d = centers.cols;
    p.width = centre_blocks::pack_bytes(p.d, scan) / sizeof(T);
    const size_t W = p.width;
    const size_t blocks = (p.k + W - 1) / W;
    p.values.assign(blocks * p.d * W, T(0));
    for (size_t c = 0; c < p.k; ++c)
        for (size_t j = 0; j < p.d; ++j) p.values[((c / W) * p.d + j) * W + c % W] = centers(c, j);
    return p;
}

template <class T>
void nearest_centres(const PackedCentres<T>& centres, SumOrder order, const T* rows, size_t count, uint64_t* label,
                     T* distance) {
    if (count == 0) return;
    if (centres.k == 0) throw InternalFault("index out of bounds: the len is 0 but the index is 0");
    // Lane arithmetic is plain IEEE addition, subtraction and multiplication
    // in every instruction set, so all paths give the same values.
    if (centres.k > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        search_scalar(centres, order, rows, count, label, distance);
    else if (centres.width * sizeof(T) == 64) search_avx512(centres, order, rows, count, label, distance);
    else if (centres.width * sizeof(T) == 32) search_avx2(centres, order, rows, count, label, distance);
    else search_generic(centres, order, rows, count, label, distance);
}

template <class T>
void centre_distances(const PackedCentres<T>& centres, const T* x, T* out, T* smallest4) {
    if (centres.width * sizeof(T) == 64) all_distances_avx512(centres, x, out, smallest4);
    else if (centres.width * sizeof(T) == 32) all_distances_avx2(centres, x, out, smallest4);
    else all_distances_generic(centres, x, out, smallest4);
}

template <class T>
TwoBest<T> nearest_two_centres(const PackedCentres<T>& centres, SumOrder order, const T* x, uint64_t skip,
                               bool* unique, T* skipped) {
    const T inf = std::numeric_limits<T>::infinity();
    if (skipped && skip >= centres.k) throw InternalFault("index out of bounds: the skipped centre is not below k");
    if (centres.k > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        // Beyond the range of the lane indices: one centre at a time.
        TwoBest<T> t{centres.k, inf, centres.k, inf};
        for (size_t c = 0; c < centres.k; ++c)
            if (c != skip) t.offer(c, packed_distance(centres, order, c, x));
        if (unique) *unique = false;
        if (skipped) *skipped = packed_distance(centres, order, static_cast<size_t>(skip), x);
        return t;
    }
    if (centres.k == 0) {
        if (unique) *unique = true;
        return TwoBest<T>{0, inf, 0, inf};
    }
    const size_t s = skip < centres.k ? static_cast<size_t>(skip) : centres.k;
    if (centres.width * sizeof(T) == 64) return two_avx512(centres, order, x, s, unique, skipped);
    if (centres.width * sizeof(T) == 32) return two_avx2(centres, order, x, s, unique, skipped);
    return two_generic(centres, order, x, s, unique, skipped);
}

template PackedCentres<float> pack_centres<float>(const Matrix<float>&, Scan);
template PackedCentres<double> pack_centres<double>(const Matrix<double>&, Scan);
template void nearest_centres<float>(const PackedCentres<float>&, SumOrder, const float*, size_t, uint64_t*, float*);
template void nearest_centres<double>(const PackedCentres<double>&, SumOrder, const double*, size_t, uint64_t*,
                                      double*);
template TwoBest<float> nearest_two_centres<float>(const PackedCentres<float>&, SumOrder, const float*, uint64_t,
                                                   bool*, float*);
template TwoBest<double> nearest_two_centres<double>(const PackedCentres<double>&, SumOrder, const double*, uint64_t,
                                                     bool*, double*);
template void centre_distances<float>(const PackedCentres<float>&, const float*, float*, float*);
template void centre_distances<double>(const PackedCentres<double>&, const double*, double*, double*);

}  // namespace vesk
