// SLINK (Sibson) and CLINK (Defays): single- and complete-link hierarchies
// in linear memory, points added one at a time in pointer representation,
// every pairwise distance computed once. Heights are the distances as
// given (no square root, nothing squared).
#pragma once

#include "cluster/hierarchical/input.hpp"
#include "cluster/hierarchical/merge_history.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> slink(const MatrixInput<T>& input);

template <class T>
MergeHistory<T> clink(const MatrixInput<T>& input);

}  // namespace vesk::hierarchical
