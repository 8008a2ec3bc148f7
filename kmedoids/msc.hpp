// What the medoid-silhouette optimisers share (FastMSC, FasterMSC, DynMSC,
// PAMMEDSIL): the term of an object, the three nearest medoids of every
// object, the removal values, the gain of a candidate, the exchange, and the
// lighter routines for exactly two medoids.
//
// The loss L is the sum of the terms d1/d2 in object order; the reported
// score is 1 - L/N. Distances are compared in the element type, terms and
// gains are float64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kmedoids/arrayadapter.hpp"
#include "kmedoids/util.hpp"

namespace vesk::kmedoids {

// a / b in float64, 0 when either is 0 (so 0/0 gives 0).
template <class T>
inline double msc_term(T a, T b) {
    if (a == T{0} || b == T{0}) return 0.0;
    return static_cast<double>(a) / static_cast<double>(b);
}

// The term of the smaller of a and b over the larger.
template <class T>
inline double ordered_term(T a, T b) {
    return a < b ? msc_term(a, b) : msc_term(b, a);
}

template <class T>
struct MscAssignmentRecord {
    MedoidDistance<T> nearest;
    MedoidDistance<T> second;
    MedoidDistance<T> third;
};

// f(o, d(o, j)) for every object o in order. The condensed form is
// symmetric and walks the row and column of j; the square form reads
// column j, the object first.
template <class T, class F>
void visit_to(const CondensedDissimilarity<T>& mat, size_t j, F&& f) {
    mat.visit(j, 0, mat.len(), f);
}
template <class T, class F>
void visit_to(const SquareDissimilarity<T>& mat, size_t j, F&& f) {
    for (size_t o = 0, n = mat.len(); o < n; ++o) f(o, mat.get(o, j));
}

// Fills the record of o; returns its term. Ties go to the lower slot, but
// an object that is a medoid takes its own slot (the last, when listed twice).
template <class M>
double nearest_three_medoids(const M& mat, std::span<const uint64_t> meds, size_t o,
                             MscAssignmentRecord<typename M::value_type>& r) {
    using T = typename M::value_type;
    r = {};
    r.nearest = {0, mat.get(o, meds[0])};
    if (meds.size() == 1) return 0.0;
    const T x1 = mat.get(o, meds[1]);
    if (meds[1] == o || x1 < r.nearest.distance) {
        r.second = r.nearest;
        r.nearest = {1, x1};
    } else {
        r.second = {1, x1};
    }
    for (uint32_t i = 2; i < meds.size(); ++i) {
        const T x = mat.get(o, meds[i]);
        if (meds[i] == o || x < r.nearest.distance) {
            r.third = r.second;
            r.second = r.nearest;
            r.nearest = {i, x};
        } else if (r.second.slot == no_medoid || x < r.second.distance) {
            r.third = r.second;
            r.second = {i, x};
        } else if (r.third.slot == no_medoid || x < r.third.distance) {
            r.third = {i, x};
        }
    }
    return msc_term(r.nearest.distance, r.second.distance);
}

template <class M>
std::pair<double, std::vector<MscAssignmentRecord<typename M::value_type>>> msc_initial_assignment(
    const M& mat, std::span<const uint64_t> meds) {
    require_assignable(mat, meds.size());
    require_medoids_below(meds, mat.len());
    std::vector<MscAssignmentRecord<typename M::value_type>> records(mat.len());
    double loss = 0.0;
    for (size_t o = 0; o < records.size(); ++o) {
        poll_every_1024(o);
        loss += nearest_three_medoids(mat, meds, o, records[o]);
    }
    return {loss, std::move(records)};
}

// Value s: the decrease of L if slot s alone were removed (below 0 when the
// removal would raise L).
template <class T>
void compute_msc_removal_losses(const std::vector<MscAssignmentRecord<T>>& records, std::span<double> removal) {
    for (double& v : removal) v = 0.0;
    for (const auto& r : records) {
        const double a = msc_term(r.nearest.distance, r.second.distance);
        removal[r.nearest.slot] += a - msc_term(r.second.distance, r.third.distance);
        removal[r.second.slot] += a - msc_term(r.nearest.distance, r.third.distance);
    }
}

// The first slot with the largest entry.
inline uint32_t first_maximum(std::span<const double> values) {
    uint32_t best = 0;
    for (uint32_t t = 1; t < values.size(); ++t)
        if (values[t] > values[best]) best = t;
    return best;
}

// (gain, slot) of the best exchange of a medoid for the non-medoid j, k >= 3:
// the decrease of L from adding j (acc) plus the further decrease from then
// removing the slot. `scratch` holds k values.
template <class M>
std::pair<double, uint32_t> msc_best_swap_for_candidate(const M& mat, std::span<const double> removal,
                                                        const std::vector<MscAssignmentRecord<typename M::value_type>>& records,
                                                        size_t j, std::span<double> scratch) {
    using T = typename M::value_type;
    std::copy(removal.begin(), removal.end(), scratch.begin());
    double acc = 0.0;
    visit_to(mat, j, [&](size_t o, T x) {
        const auto& r = records[o];
        const T dn = r.nearest.distance, ds = r.second.distance, du = r.third.distance;
        if (x < dn || x < ds) {  // j becomes the nearest or the second medoid
            const double old_term = msc_term(dn, ds);
            const double new_term = x < dn ? msc_term(x, dn) : msc_term(dn, x);
            // x + dn is formed in the element type.
            scratch[r.nearest.slot] += new_term + msc_term(ds, du) - msc_term(static_cast<T>(x + dn), ds);
            scratch[r.second.slot] += msc_term(dn, du) - old_term;
            acc += old_term - new_term;
        } else if (x < du) {  // j becomes the third
            scratch[r.nearest.slot] += msc_term(ds, du) - msc_term(ds, x);
            scratch[r.second.slot] += msc_term(dn, du) - msc_term(dn, x);
        }
    });
    const uint32_t b = first_maximum(scratch);
    return {acc + scratch[b], b};
}

// The nearest medoid of o over the slots other than a, b and c, starting
// from (c, x): strict improvements only.
template <class M>
MedoidDistance<typename M::value_type> find_third_nearest(const M& mat, std::span<const uint64_t> meds, size_t o,
                                                          uint32_t a, uint32_t b, uint32_t c,
                                                          typename M::value_type x) {
    MedoidDistance<typename M::value_type> best{c, x};
    for (uint32_t i = 0; i < meds.size(); ++i) {
        if (i == a || i == b || i == c) continue;
        const auto y = mat.get(o, meds[i]);
        if (y < best.distance) best = {i, y};
    }
    return best;
}

// Brings the record of o up to date after object j became medoid s (meds
// already changed); returns its new term.
template <class M>
double msc_update_object_after_swap(const M& mat, std::span<const uint64_t> meds, uint32_t s, size_t j, size_t o,
                                    MscAssignmentRecord<typename M::value_type>& r) {
    using T = typename M::value_type;
    if (o == j) {
        if (r.nearest.slot != s) {
            if (r.second.slot != s) r.third = r.second;
            r.second = r.nearest;
        }
        r.nearest = {s, T{0}};
        return 0.0;
    }
    const T x = mat.get(o, j);
    const bool third_free = r.third.slot == no_medoid || x < r.third.distance;
    if (r.nearest.slot == s) {
        if (x < r.second.distance) {
            r.nearest.distance = x;
        } else if (third_free) {
            r.nearest = r.second;
            r.second = {s, x};
        } else {
            r.nearest = r.second;
            r.second = r.third;
            r.third = find_third_nearest(mat, meds, o, r.nearest.slot, r.second.slot, s, x);
        }
    } else if (r.second.slot == s) {
        if (x < r.nearest.distance) {
            r.second = r.nearest;
            r.nearest = {s, x};
        } else if (third_free) {
            r.second = {s, x};
        } else {
            r.second = r.third;
            r.third = find_third_nearest(mat, meds, o, r.nearest.slot, r.second.slot, s, x);
        }
    } else if (x < r.nearest.distance) {
        r.third = r.second;
        r.second = r.nearest;
        r.nearest = {s, x};
    } else if (x < r.second.distance) {
        r.third = r.second;
        r.second = {s, x};
    } else if (third_free) {
        r.third = {s, x};
    } else if (r.third.slot == s) {
        r.third = find_third_nearest(mat, meds, o, r.nearest.slot, r.second.slot, s, x);
    }
    return msc_term(r.nearest.distance, r.second.distance);
}

// Makes j the medoid of slot s and updates every record; returns the new L.
template <class M>
double msc_perform_swap(const M& mat, std::span<uint64_t> meds,
                        std::vector<MscAssignmentRecord<typename M::value_type>>& records, size_t s, size_t j) {
    require(s < meds.size(), "invalid medoid number");
    require(j < mat.len(), "invalid object number");
    meds[s] = j;
    double loss = 0.0;
    for (size_t o = 0; o < records.size(); ++o) {
        poll_every_1024(o);
        loss += msc_update_object_after_swap(mat, meds, static_cast<uint32_t>(s), j, o, records[o]);
    }
    return loss;
}

// Two medoids: per object the label (the nearest slot, ties to slot 1) and
// the distances to both medoids.
template <class T>
struct TwoMedoidState {
    std::vector<uint64_t> labels;
    std::vector<std::pair<T, T>> pairs;
    double loss = 0.0;
};

template <class M>
double nearest_of_two_medoids(const M& mat, std::span<const uint64_t> meds, size_t o,
                              TwoMedoidState<typename M::value_type>& state) {
    const auto x0 = mat.get(o, meds[0]), x1 = mat.get(o, meds[1]);
    state.pairs[o] = {x0, x1};
    if (x0 < x1) {
        state.labels[o] = 0;
        return msc_term(x0, x1);
    }
    state.labels[o] = 1;
    return msc_term(x1, x0);
}

// The labels, pairs and L of meds[0] and meds[1]; k <= N is not checked.
template <class M>
TwoMedoidState<typename M::value_type> two_medoid_initial_assignment(const M& mat, std::span<const uint64_t> meds) {
    require(mat.is_square(), "Dissimilarity matrix is not square");
    require(static_cast<uint64_t>(mat.len()) <= 4294967295ULL, "N is too large");
    require_medoids_below(meds.first(2), mat.len());
    TwoMedoidState<typename M::value_type> state;
    state.labels.resize(mat.len());
    state.pairs.resize(mat.len());
    for (size_t o = 0; o < mat.len(); ++o) {
        poll_every_1024(o);
        state.loss += nearest_of_two_medoids(mat, meds, o, state);
    }
    return state;
}

// (L if j replaced slot 0, L if j replaced slot 1) against the current pairs.
template <class M>
std::pair<double, double> two_medoid_candidate_losses(const M& mat, const TwoMedoidState<typename M::value_type>& state,
                                                      size_t j) {
    using T = typename M::value_type;
    double l0 = 0.0, l1 = 0.0;
    visit_to(mat, j, [&](size_t o, T x) {
        l1 += ordered_term(x, state.pairs[o].first);
        l0 += ordered_term(x, state.pairs[o].second);
    });
    return {l0, l1};
}

// (value, slot) of candidate j: the smaller loss, slot 1 only when strictly smaller.
template <class M>
std::pair<double, uint32_t> two_medoid_best_swap(const M& mat, const TwoMedoidState<typename M::value_type>& state,
                                                 size_t j) {
    const auto [l0, l1] = two_medoid_candidate_losses(mat, state, j);
    return l1 < l0 ? std::pair<double, uint32_t>{l1, 1} : std::pair<double, uint32_t>{l0, 0};
}

// Makes j the medoid of slot s; returns the new L. Equal distances keep the label.
template <class M>
double two_medoid_perform_swap(const M& mat, std::span<uint64_t> meds, TwoMedoidState<typename M::value_type>& state,
                               size_t s, size_t j) {
    using T = typename M::value_type;
    require(s < 2, "invalid medoid number");
    require(j < mat.len(), "invalid object number");
    meds[s] = j;
    double loss = 0.0;
    for (size_t o = 0; o < mat.len(); ++o) {
        poll_every_1024(o);
        auto& pair = state.pairs[o];
        T& own = s == 0 ? pair.first : pair.second;
        const T other = s == 0 ? pair.second : pair.first;
        if (o == j) {
            state.labels[o] = s;
            own = T{0};
            continue;
        }
        const T y = mat.get(o, j);
        own = y;
        if (y < other) state.labels[o] = s;
        else if (other < y) state.labels[o] = 1 - s;
        loss += ordered_term(y, other);
    }
    return loss;
}

}  // namespace vesk::kmedoids
