// Operations on the k x d centre matrix that the spherical forms share:
// scaling to unit length, the recomputation from running sums, the update
// that also records how far each centre turned, and the half-angle tables
// of centre pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "api/matrix.hpp"

namespace vesk::spherical {

// Every row with a positive squared length scaled to unit length; a zero
// or NaN row is left as it is.
template <class T>
void normalize_centers(Matrix<T>& centers);

// Spherical Lloyd's update: every cluster with members gets the mean of
// its members scaled to unit length (a zero or NaN mean stays unscaled);
// an empty cluster keeps its centre.
template <class T>
void recompute_centers(Matrix<T>& centers, const Matrix<T>& sums, std::span<const uint64_t> counts);

// The bound forms' update: like recompute_centers, except that a mean
// whose squared length is not positive leaves the centre as it was;
// shift_sims[c] receives the capped similarity between centre c before and
// after (1 for an unchanged centre).
template <class T>
void update_centers_with_shift(Matrix<T>& centers, const Matrix<T>& sums, std::span<const uint64_t> counts,
                               std::vector<T>& shift_sims);

// The k x k half-angle similarities of all centre pairs (diagonal 1) and
// per centre the largest one to another centre (0 when k = 1). Either
// output may be null, in which case it is not stored; both are computed
// with the same loops.
template <class T>
void compute_center_half_sims(const Matrix<T>& centers, Matrix<T>* half_sims, std::vector<T>* nearest);

}  // namespace vesk::spherical
