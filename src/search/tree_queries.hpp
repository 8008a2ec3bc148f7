// The whole-index operations of the vantage-point and cover trees: the
// batch passes of the SearchIndex methods (rows read from the call's data
// with the call's metric) and the precomputed lists of a build. Tree is
// VpTreeNodes<T> or CoverTreeNodes<T>.
#pragma once

#include <cstdint>
#include <vector>

#include "api/distance.hpp"
#include "api/matrix.hpp"
#include "search/covertree/tree.hpp"
#include "search/precompute.hpp"
#include "search/query_rows.hpp"
#include "search/vptree/tree.hpp"

namespace vesk::search {

template <class T, class Tree>
KnnTable<T> tree_knn_rows(const Tree& tree, const MatrixView<T>& data, const DistanceMetric<T>& metric,
                          const MatrixView<T>& query, uint64_t k, bool exclude_self);

// Hits of each row sorted by distance alone, equal distances in search order.
template <class T, class Tree>
std::vector<NeighborList<T>> tree_range_rows(const Tree& tree, const MatrixView<T>& data,
                                             const DistanceMetric<T>& metric, const MatrixView<T>& query, T radius,
                                             bool exclude_self);

template <class T, class Tree>
NeighborLists<T> tree_neighbour_lists(const Tree& tree, const MatrixView<T>& data, const DistanceMetric<T>& metric,
                                      uint64_t k);

}  // namespace vesk::search
