// Construction of the vantage-point tree.
#pragma once

#include "api/distance.hpp"
#include "api/matrix.hpp"
#include "random/pcg32.hpp"
#include "search/vptree/tree.hpp"

namespace vesk::search {

// Builds the tree over all rows of `data` (at least one, at most 2^32 - 1)
// with `metric`; the vantage points of ranges of six or more points are
// chosen among five drawn from `generator`.
template <class T>
VpTreeNodes<T> vp_tree_build(const MatrixView<T>& data, const DistanceMetric<T>& metric, Pcg32& generator);

}  // namespace vesk::search
