// The four algorithms over a working matrix, each compiled once per
// linkage: AGNES (full scans), Anderberg (cached row minima), Muellner
// (row minima in a lazily checked heap) and the nearest-neighbour chain.
// Each takes the lower-cased linkage name and the input and returns the
// merge history, or throws ComputeError "interrupted".
#pragma once

#include <string_view>

#include "cluster/hierarchical/input.hpp"
#include "cluster/hierarchical/merge_history.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> agnes(std::string_view linkage, const MatrixInput<T>& input);
template <class T>
MergeHistory<T> anderberg(std::string_view linkage, const MatrixInput<T>& input);
template <class T>
MergeHistory<T> muellner(std::string_view linkage, const MatrixInput<T>& input);
template <class T>
MergeHistory<T> nn_chain(std::string_view linkage, const MatrixInput<T>& input);

}  // namespace vesk::hierarchical
