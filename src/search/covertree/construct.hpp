// Construction of the cover tree.
#pragma once

#include "api/distance.hpp"
#include "api/matrix.hpp"
#include "random/pcg32.hpp"
#include "search/covertree/tree.hpp"

namespace vesk::search {

// x^n by repeated squaring in float64 (the reciprocal for negative n), so
// that the level thresholds do not depend on the library's pow.
double power_by_squaring(double x, int32_t n);

// Builds the tree over all rows of `data` (at least one row and one
// column) with `metric`. The root is row 0: the root is chosen by least
// summed distance to a sample of rows of size 0, so `generator` is never
// drawn from and the tree does not depend on the seed.
template <class T>
CoverTreeNodes<T> cover_tree_build(const MatrixView<T>& data, const DistanceMetric<T>& metric, Pcg32& generator);

}  // namespace vesk::search
