// Building the vantage-point and cover tree indexes from a data matrix: the
// construction itself (no interpreter needed), then, when asked, the
// precomputed lists of every row.
#pragma once

#include <cstdint>
#include <optional>

#include "api/distance.hpp"
#include "api/matrix.hpp"
#include "search/index.hpp"

namespace vesk::search {

template <class T>
VPTree<T> build_vp_tree(const MatrixView<T>& data, const DistanceMetric<T>& metric, uint64_t seed);

template <class T>
CoverTree<T> build_cover_tree(const MatrixView<T>& data, const DistanceMetric<T>& metric, uint64_t seed);

// The index with lists of min(precompute, rows) neighbours per row (no list
// at all when that is 0), computed on the shared pool; the plain index when
// precompute is absent.
// Index is VPTree<T> or CoverTree<T>.
template <class T, class Index>
SearchIndex with_precomputed_lists(Index&& index, const MatrixView<T>& data, const DistanceMetric<T>& metric,
                                   std::optional<uint64_t> precompute);

}  // namespace vesk::search
