// What the k-medoids algorithms share: the loss arithmetic, the nearest and
// second-nearest medoid of every object, the preconditions, and the routines
// of the swap-based optimisers (the k = 1 shortcut, the initial assignment,
// removal losses, the evaluation of a candidate and the swap itself).
//
// Comparisons between two dissimilarities are made in the element type;
// every total, change and removal loss is formed in the loss type (float64
// for float input, wrapping 64-bit integers for integer input), each value
// widened before it is added or subtracted.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"

namespace vesk::kmedoids {

// A signed 64-bit total whose sums wrap in two's complement (computed in
// unsigned arithmetic, where overflow is defined), compared as signed.
struct WrappingInt64 {
    int64_t value = 0;

    constexpr WrappingInt64() = default;
    constexpr explicit WrappingInt64(int64_t v) : value(v) {}

    friend constexpr WrappingInt64 operator+(WrappingInt64 a, WrappingInt64 b) {
        return WrappingInt64(static_cast<int64_t>(static_cast<uint64_t>(a.value) + static_cast<uint64_t>(b.value)));
    }
    friend constexpr WrappingInt64 operator-(WrappingInt64 a, WrappingInt64 b) {
        return WrappingInt64(static_cast<int64_t>(static_cast<uint64_t>(a.value) - static_cast<uint64_t>(b.value)));
    }
    constexpr WrappingInt64 operator-() const { return WrappingInt64() - *this; }
    constexpr WrappingInt64& operator+=(WrappingInt64 b) { return *this = *this + b; }
    constexpr WrappingInt64& operator-=(WrappingInt64 b) { return *this = *this - b; }
    friend constexpr auto operator<=>(WrappingInt64, WrappingInt64) = default;
};

template <class T>
using Loss = std::conditional_t<std::is_floating_point_v<T>, double, WrappingInt64>;

template <class T>
constexpr Loss<T> widen(T x) {
    if constexpr (std::is_floating_point_v<T>) return static_cast<double>(x);
    else return WrappingInt64(static_cast<int64_t>(x));
}

inline constexpr uint32_t no_medoid = 0xffffffffU;

template <class T>
struct MedoidDistance {
    uint32_t slot = no_medoid;
    T distance{};
};

// An object's nearest and second-nearest medoid slot with its distance.
template <class T>
struct AssignmentRecord {
    MedoidDistance<T> nearest;
    MedoidDistance<T> second;
};

// The outcome of the swap-based optimisers; the medoids are updated in place.
template <class T>
struct SwapResult {
    Loss<T> loss{};
    std::vector<uint64_t> labels;
    uint64_t n_iter = 0;
    uint64_t n_swap = 0;
};

// The preconditions of every optimiser that assigns objects to k medoids.
template <class M>
void require_assignable(const M& mat, size_t k) {
    require(mat.is_square(), "Dissimilarity matrix is not square");
    const uint64_t n = mat.len();
    require(n <= 4294967295ULL, "N is too large");
    require(static_cast<uint64_t>(k) - 1 <= 4294967293ULL, "invalid N");  // 1 <= k <= 2^32 - 2
    require(k <= n, "k must be at most N");
}

// Every medoid number below N, checked once before the first read so that
// the inner loops need no range check.
inline void require_medoids_below(std::span<const uint64_t> meds, size_t n) {
    for (uint64_t m : meds)
        if (m >= n)
            throw InternalFault("medoid number " + std::to_string(m) + " is out of range for N = " + std::to_string(n));
}

// Tests the call's cancel token (and polls for signals) every 1024 objects.
inline void poll_every_1024(size_t o) {
    if ((o & 1023) == 0) throw_if_interrupted();
}

// The nearest medoid slot of every record.
template <class Record>
std::vector<uint64_t> labels_of(const std::vector<Record>& records) {
    std::vector<uint64_t> labels(records.size());
    for (size_t o = 0; o < records.size(); ++o) labels[o] = records[o].nearest.slot;
    return labels;
}

// The object with the strictly smallest total dissimilarity to the objects
// labelled 0 replaces medoid 0; the current medoid wins ties. Returns
// (whether it changed, the best total).
template <class M>
std::pair<bool, Loss<typename M::value_type>> best_single_medoid(const M& mat, std::span<const uint64_t> labels,
                                                                 std::span<uint64_t> meds) {
    using L = Loss<typename M::value_type>;
    const size_t n = mat.len();
    require_medoids_below(meds.first(1), n);
    auto total = [&](size_t j) {
        L sum{};
        for (size_t i = 0; i < n; ++i)
            if (i != j && labels[i] == 0) sum += widen(mat.get(j, i));
        return sum;
    };
    const size_t first = meds[0];
    size_t best = first;
    L best_sum = total(first);
    for (size_t j = 0; j < n; ++j) {
        if (j == first || labels[j] != 0) continue;
        throw_if_interrupted();
        const L sum = total(j);
        if (sum < best_sum) {
            best = j;
            best_sum = sum;
        }
    }
    meds[0] = best;
    return {best != first, best_sum};
}

// The k = 1 path of the swap-based optimisers: no assertion, one iteration.
template <class M>
SwapResult<typename M::value_type> single_medoid_result(const M& mat, std::span<uint64_t> meds) {
    SwapResult<typename M::value_type> r;
    r.labels.assign(mat.len(), 0);
    const auto [changed, loss] = best_single_medoid(mat, r.labels, meds);
    r.loss = loss;
    r.n_iter = 1;
    r.n_swap = changed ? 1 : 0;
    return r;
}

// Fills the record of object o; returns its nearest distance. Ties go to
// the lower slot, but an object that is a medoid takes its own slot (the
// highest, when it stands in several).
template <class M>
Loss<typename M::value_type> nearest_two_medoids(const M& mat, std::span<const uint64_t> meds, size_t o,
                                                  AssignmentRecord<typename M::value_type>& r) {
    using T = typename M::value_type;
    r.nearest = {0, mat.get(o, meds[0])};
    r.second = {no_medoid, T{0}};
    for (size_t m = 1; m < meds.size(); ++m) {
        const T d = mat.get(o, meds[m]);
        if (meds[m] == o || d < r.nearest.distance) {
            r.second = r.nearest;
            r.nearest = {static_cast<uint32_t>(m), d};
        } else if (r.second.slot == no_medoid || d < r.second.distance) {
            r.second = {static_cast<uint32_t>(m), d};
        }
    }
    return widen(r.nearest.distance);
}

// Room for the records of an assignment to `meds`, after the assertions
// and the medoid check.
template <class M>
std::vector<AssignmentRecord<typename M::value_type>> checked_records(const M& mat, std::span<const uint64_t> meds) {
    require_assignable(mat, meds.size());
    require_medoids_below(meds, mat.len());
    return std::vector<AssignmentRecord<typename M::value_type>>(mat.len());
}

// The loss and the records of the medoids as given, after the assertions.
template <class M>
std::pair<Loss<typename M::value_type>, std::vector<AssignmentRecord<typename M::value_type>>> initial_assignment(
    const M& mat, std::span<const uint64_t> meds) {
    auto records = checked_records(mat, meds);
    Loss<typename M::value_type> loss{};
    for (size_t o = 0; o < records.size(); ++o) {
        poll_every_1024(o);
        loss += nearest_two_medoids(mat, meds, o, records[o]);
    }
    return {loss, std::move(records)};
}

// Entry m: the loss increase if medoid m were removed and its objects fell
// back to their second-nearest medoid.
template <class T>
void compute_removal_losses(const std::vector<AssignmentRecord<T>>& records, std::span<Loss<T>> removal) {
    for (auto& r : removal) r = Loss<T>{};
    for (const auto& r : records) removal[r.nearest.slot] += widen(r.second.distance) - widen(r.nearest.distance);
}

// The first slot with the smallest entry (a NaN after slot 0 never wins).
template <class L>
uint32_t first_minimum(std::span<const L> values) {
    uint32_t best = 0;
    for (uint32_t t = 1; t < values.size(); ++t)
        if (values[t] < values[best]) best = t;
    return best;
}

// The contribution of an object (distances `nearest` and `second` to its
// two nearest medoids, dissimilarity djo to the candidate) to the change
// of the loss (`sum`) and to the removal loss of its nearest slot (`entry`).
template <class T, class L>
inline void add_column_terms(T djo, T nearest, T second, L& sum, L& entry) {
    if (djo < nearest) {
        sum += widen(djo) - widen(nearest);
        entry += widen(nearest) - widen(second);
    } else if (djo < second) {
        entry += widen(djo) - widen(second);
    }
}

// The same from the object's record r, into the scratch removal losses of
// a candidate.
template <class T, class L>
inline void add_candidate_terms(T djo, const AssignmentRecord<T>& r, L& sum, std::span<L> scratch) {
    add_column_terms(djo, r.nearest.distance, r.second.distance, sum, scratch[r.nearest.slot]);
}

// (change of the loss, slot b) of the best swap of a medoid for the
// non-medoid candidate j; `scratch` (k entries) is working space. k >= 2.
template <class M>
std::pair<Loss<typename M::value_type>, uint32_t> best_swap_for_candidate(
    const M& mat, std::span<const Loss<typename M::value_type>> removal,
    const std::vector<AssignmentRecord<typename M::value_type>>& records, size_t j,
    std::span<Loss<typename M::value_type>> scratch) {
    using L = Loss<typename M::value_type>;
    std::copy(removal.begin(), removal.end(), scratch.begin());
    L sum{};
    mat.visit(j, 0, records.size(), [&](size_t o, auto djo) { add_candidate_terms(djo, records[o], sum, scratch); });
    const uint32_t b = first_minimum<L>(scratch);
    return {sum + scratch[b], b};
}

// The nearest medoid of o among the slots other than `skip` and b, starting
// from (b, djo): strict improvements only, so b and then lower slots win ties.
template <class M>
MedoidDistance<typename M::value_type> rescan(const M& mat, std::span<const uint64_t> meds, size_t o, uint32_t b,
                                              typename M::value_type djo, uint32_t skip) {
    MedoidDistance<typename M::value_type> best{b, djo};
    for (uint32_t l = 0; l < meds.size(); ++l) {
        if (l == skip || l == b) continue;
        const auto d = mat.get(o, meds[l]);
        if (d < best.distance) best = {l, d};
    }
    return best;
}

// Brings the record of o up to date after object j became medoid b (meds
// already changed); returns its new nearest distance.
template <class M>
Loss<typename M::value_type> update_object_after_swap(const M& mat, std::span<const uint64_t> meds, uint32_t b,
                                                      size_t j, size_t o,
                                                      AssignmentRecord<typename M::value_type>& r) {
    using T = typename M::value_type;
    if (o == j) {
        if (r.nearest.slot != b) r.second = r.nearest;
        r.nearest = {b, T{0}};
        return Loss<T>{};
    }
    const T djo = mat.get(o, j);
    if (r.nearest.slot == b) {  // o's nearest medoid was the one replaced
        if (djo < r.second.distance) {
            r.nearest.distance = djo;
            return widen(djo);
        }
        r.nearest = r.second;
        r.second = rescan(mat, meds, o, b, djo, r.nearest.slot);
        return widen(r.nearest.distance);
    }
    if (djo < r.nearest.distance) {
        r.second = r.nearest;
        r.nearest = {b, djo};
        return widen(djo);
    }
    if (djo < r.second.distance) r.second = {b, djo};
    else if (r.second.slot == b) r.second = rescan(mat, meds, o, b, djo, r.nearest.slot);
    return widen(r.nearest.distance);
}

// Makes j the medoid of slot b and updates every record; returns the new loss.
template <class M>
Loss<typename M::value_type> perform_swap(const M& mat, std::span<uint64_t> meds,
                                          std::vector<AssignmentRecord<typename M::value_type>>& records, size_t b,
                                          size_t j) {
    require(b < meds.size(), "invalid medoid number");
    require(j < mat.len(), "invalid object number");
    meds[b] = j;
    Loss<typename M::value_type> loss{};
    for (size_t o = 0; o < records.size(); ++o)
        loss += update_object_after_swap(mat, meds, static_cast<uint32_t>(b), j, o, records[o]);
    return loss;
}

}  // namespace vesk::kmedoids
