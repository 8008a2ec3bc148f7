// The per-point similarity bounds of the bound forms and their loosening
// after the centres turned: one bound per centre for the two Elkan forms
// (`sim_bounds`, n x k), a pair per point for the two Hamerly forms.
//
// For a unit row, a bound on the cosine of angle a and a centre turned by
// angle b: the similarity now is at least cos(min(a + b, pi)) and at most
// cos(max(a - b, 0)). The first is -1 once a + b passes pi (l < -p); the
// second is 1 once the turn reaches the bound's angle (u >= p).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "api/errors.hpp"
#include "api/parallel.hpp"
#include "api/matrix.hpp"
#include "cluster/kmeans/spherical/kernels.hpp"
#include "cluster/kmeans/spherical/loosen.hpp"
#include "cluster/kmeans/spherical/pass.hpp"

namespace vesk::spherical {

// A lower bound with cosine l after a turn of cosine p (both capped at 1).
template <class T>
inline T loosen_lower(T l, T p) {
    if (l < -p) return l < T(-1) ? l : T(-1);
    return l * p - positive_root((T(1) - l * l) * (T(1) - p * p));
}

// An upper bound with cosine u after a turn of cosine p (both capped at 1).
template <class T>
inline T loosen_upper(T u, T p) {
    if (u >= p) return T(1);
    return u * p + positive_root((T(1) - u * u) * (T(1) - p * p));
}

// Both Elkan forms: the assigned slot of a point lowered by its centre's
// turn, every other slot raised by the turn of its centre. Every point on
// its own, so the pool may share the points out, and the reassignment may
// loosen each point's row as it comes to it.
template <class T>
class SimBoundLoosening {
public:
    explicit SimBoundLoosening(std::span<const T> shift_sims)
        : p_(shift_sims.size()), q_(shift_sims.size()), upper_(upper_row_kernel<T>(shift_sims.size())) {
        for (size_t j = 0; j < p_.size(); ++j) {
            p_[j] = cap_at_one(shift_sims[j]);
            q_[j] = T(1) - p_[j] * p_[j];
        }
    }
    // `row` the k bounds of a point of centre a.
    void operator()(T* row, size_t a) const {
        const size_t k = p_.size();
        if (a >= k) throw InternalFault("index out of bounds: label not below k");
        const T own = row[a];
        upper_(row, p_.data(), q_.data(), k);
        row[a] = loosen_lower(cap_at_one(own), p_[a]);
    }

private:
    std::vector<T> p_, q_;
    UpperRowKernel<T> upper_;
};

template <class T>
void update_sim_bounds(std::vector<T>& sim_bounds, std::vector<uint64_t>& labels, std::span<const T> shift_sims) {
    const size_t k = shift_sims.size();
    const SimBoundLoosening<T> loosen(shift_sims);
    par_chunk_map(std::span<uint64_t>(labels), std::span<T>(sim_bounds), k,
                  [&](size_t, std::span<uint64_t> part, std::span<T> bounds) {
                      for (size_t t = 0; t < part.size() && !cancelled_at(t); ++t) loosen(&bounds[t * k], part[t]);
                      return 0;
                  });
}

// The Hamerly forms' bound pair: a lower bound on the similarity to the
// point's own centre, an upper bound on that to every other centre.
template <class T>
struct SimBoundPair {
    T own_lower;
    T other_upper;
};

// The centre that turned most (smallest shift similarity, the first on
// ties, NaN never taken) and the most any other centre turned.
template <class T>
struct LargestMovement {
    T min_shift_sim, second_shift_sim, min_sq, second_sq;
    size_t min_shift_center;
};

template <class T>
LargestMovement<T> largest_movement(std::span<const T> shift_sims) {
    if (shift_sims.empty()) throw InternalFault("k must be at least 1: there are no centres whose movement to bound");
    LargestMovement<T> m{shift_sims[0], T(1), T(0), T(0), 0};
    for (size_t j = 1; j < shift_sims.size(); ++j) {
        const T v = shift_sims[j];
        if (v < m.min_shift_sim) {
            m.second_shift_sim = m.min_shift_sim;
            m.min_shift_sim = v;
            m.min_shift_center = j;
        } else if (v < m.second_shift_sim) {
            m.second_shift_sim = v;
        }
    }
    m.min_sq = m.min_shift_sim * m.min_shift_sim;
    m.second_sq = m.second_shift_sim * m.second_shift_sim;
    return m;
}

// An upper bound u on the similarity to every other centre after those
// centres turned by at most the angle of cosine m (w = 1 - m^2). Adding
// the root to u itself is the looser bound and holds when both cosines are
// non-negative; otherwise the angle difference decides.
template <class T>
inline T loosen_other_upper(T u, T m, T w) {
    const T capped = cap_at_one(u);
    if ((capped < T(0) || m < T(0)) && capped > -std::numeric_limits<T>::infinity() && !std::isnan(m)) {
        if (capped >= m) return T(1);
        return capped * m + positive_root((T(1) - capped * capped) * (T(1) - m * m));
    }
    if (!(w > T(0))) return u;
    return capped + positive_root(w * (T(1) - capped * capped));
}

template <class T>
void update_sim_bound_pairs(std::vector<SimBoundPair<T>>& pairs, std::vector<uint64_t>& labels,
                            std::span<const T> shift_sims) {
    const LargestMovement<T> move = largest_movement(shift_sims);
    par_chunk_map(std::span<uint64_t>(labels), std::span<SimBoundPair<T>>(pairs), 1,
                  [&](size_t, std::span<uint64_t> part, std::span<SimBoundPair<T>> bounds) {
                      for (size_t t = 0; t < part.size() && !cancelled_at(t); ++t) {
                          SimBoundPair<T>& b = bounds[t];
                          const size_t a = part[t];
                          const T p = shift_sims[a];
                          if (p < T(1)) b.own_lower = loosen_lower(cap_at_one(b.own_lower), p);
                          const bool most = a == move.min_shift_center;
                          const T m = most ? move.second_shift_sim : move.min_shift_sim;
                          b.other_upper =
                              loosen_other_upper(b.other_upper, m, T(1) - (most ? move.second_sq : move.min_sq));
                      }
                      return 0;
                  });
}

// --- checks of test builds -----------------------------------------------------------

// How far a bound may miss the similarity it bounds by rounding alone:
// sqrt(1 - u^2) near u = 1 loses half the digits.
template <class T>
T bound_slack() {
    return T(4) * std::sqrt(std::numeric_limits<T>::epsilon());
}

[[noreturn]] inline void bound_broken(const char* what, size_t point, size_t centre, double bound, double sim) {
    throw InternalFault(std::string("bound does not hold: ") + what + " of point " + std::to_string(point) +
                        " for centre " + std::to_string(centre) + " is " + std::to_string(bound) +
                        ", the similarity " + std::to_string(sim));
}

template <class T, class Rows>
void check_sim_bounds(const Rows& rows, const Matrix<T>& centers, const std::vector<T>& sim_bounds,
                      const std::vector<uint64_t>& labels) {
    const size_t k = centers.rows;
    typename Rows::Cursor x(rows);
    for (size_t i = 0; i < labels.size(); ++i) {
        x.load(i);
        for (size_t j = 0; j < k; ++j) {
            const T s = cap_at_one(x.dot(centers, j)), b = sim_bounds[i * k + j];
            if (j == labels[i] ? b > s + bound_slack<T>() : b < s - bound_slack<T>())
                bound_broken(j == labels[i] ? "lower bound" : "upper bound", i, j, b, s);
        }
    }
}

template <class T, class Rows>
void check_sim_bound_pairs(const Rows& rows, const Matrix<T>& centers, const std::vector<SimBoundPair<T>>& pairs,
                           const std::vector<uint64_t>& labels) {
    typename Rows::Cursor x(rows);
    for (size_t i = 0; i < labels.size(); ++i) {
        x.load(i);
        for (size_t j = 0; j < centers.rows; ++j) {
            const T s = cap_at_one(x.dot(centers, j));
            if (j == labels[i] ? pairs[i].own_lower > s + bound_slack<T>() : pairs[i].other_upper < s - bound_slack<T>())
                bound_broken(j == labels[i] ? "own lower bound" : "other upper bound", i, j,
                             j == labels[i] ? pairs[i].own_lower : pairs[i].other_upper, s);
        }
    }
}

}  // namespace vesk::spherical
