// Single linkage over a working matrix through its spanning tree, when the
// tree settles every choice (distinct_spanning_tree.hpp): the matrix
// algorithms would then merge exactly along the tree, each reading the
// whole matrix once per merge, where the tree reads it once in all.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "cluster/hierarchical/distinct_spanning_tree.hpp"
#include "cluster/hierarchical/input.hpp"

namespace vesk::hierarchical {

// The settled spanning tree of the single-link working matrix `working`
// (the distances themselves) of `input`, or nothing.
template <class T>
std::optional<std::vector<MstEdge<T>>> settled_single_link_tree(const MatrixInput<T>& input,
                                                                const std::vector<T>& working, size_t n) {
    const T* upper = nullptr;
    if (auto* const* m = std::get_if<CondensedDistanceMatrix<T>*>(&input)) upper = (*m)->pdist_order;
    return distinct_spanning_tree(TwoWayDistances<T>{working.data(), upper, n});
}

}  // namespace vesk::hierarchical
