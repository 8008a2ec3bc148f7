// The k-d tree's whole-index operations: the batch passes of the
// SearchIndex methods and the precomputed lists of a build.
#pragma once

#include <cstdint>
#include <vector>

#include "api/matrix.hpp"
#include "api/surrogate.hpp"
#include "search/index.hpp"
#include "search/kdtree/tree.hpp"
#include "search/precompute.hpp"
#include "search/query_rows.hpp"

namespace vesk::search {

// The build data in tree order.
template <class T>
Matrix<T> kd_tree_ordered_rows(const KdTreeNodes<T>& tree, const MatrixView<T>& data);

// kNN of every query row, reading coordinates from `data` (row-major).
template <class T>
KnnTable<T> kd_tree_knn_rows(const KdTree<T>& index, const MatrixView<T>& data, const SurrogateMetric<T>& metric,
                             const MatrixView<T>& query, uint64_t k, bool exclude_self);

// Every row within `radius` of each query row.
template <class T>
std::vector<NeighborList<T>> kd_tree_range_rows(const KdTree<T>& index, const MatrixView<T>& data,
                                                const SurrogateMetric<T>& metric, const MatrixView<T>& query, T radius,
                                                bool exclude_self);

// The list of every data row for k neighbours (the row itself included).
template <class T>
NeighborLists<T> kd_tree_neighbour_lists(const KdTree<T>& index, uint64_t k);

}  // namespace vesk::search
