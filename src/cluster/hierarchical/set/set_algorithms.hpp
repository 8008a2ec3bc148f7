// The agglomerative algorithms over set linkages, which recompute a merged
// cluster's values from the member lists: set AGNES (full scans), set
// Anderberg (cached nearest lower slots), set Muellner (those caches in a
// lazily checked heap) and the set nearest-neighbour chain. Each takes the
// lower-cased linkage name and the input and returns the merge history, or
// throws ComputeError "interrupted".
#pragma once

#include <string_view>

#include "cluster/hierarchical/input.hpp"
#include "cluster/hierarchical/merge_history.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> set_agnes(std::string_view linkage, const MatrixInput<T>& input);
template <class T>
MergeHistory<T> set_anderberg(std::string_view linkage, const MatrixInput<T>& input);
template <class T>
MergeHistory<T> set_muellner(std::string_view linkage, const MatrixInput<T>& input);
template <class T>
MergeHistory<T> set_nn_chain(std::string_view linkage, const MatrixInput<T>& input);

}  // namespace vesk::hierarchical
