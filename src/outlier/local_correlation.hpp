// The local model of a point for COP: the centroid of its neighbours, the
// principal axes of their covariance (divided by L) by decreasing variance,
// each variance raised to at least 1e-12. All in double precision.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "outlier/frame.hpp"

namespace vesk::outlier {

struct LocalCorrelation {
    std::vector<double> centroid;
    std::vector<double> eigenvalues;   // decreasing, at least 1e-12
    std::vector<double> eigenvectors;  // axis m at [m d, (m + 1) d)
};

// Ascending eigenvalues and, in column j of `matrix`, their unit
// eigenvectors, by LAPACK's dsyev_ (matrix column-major, n x n,
// overwritten); false when LAPACK fails.
bool symmetric_eigen(std::vector<double>& matrix, size_t n, std::vector<double>& values);

// Refuses with MemoryError, before any work, the local models of `count`
// neighbours in d columns when their d x d matrices and LAPACK's workspace
// cannot be had.
void require_local_correlation_fits(size_t d, size_t count);

// None without neighbours, columns, or with a single neighbour, or when the
// decomposition fails.
template <class T>
std::optional<LocalCorrelation> local_correlation(const DetectorInput<T>& in, std::span<const uint64_t> neighbours);

// S_0 .. S_(d-1): the running sums of (projection on axis m)^2 / variance.
template <class T>
std::vector<double> cumulative_deviations(const LocalCorrelation& model, std::span<const T> x);

}  // namespace vesk::outlier
