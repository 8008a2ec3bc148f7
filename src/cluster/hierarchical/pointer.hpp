// The pointer representation of SLINK and CLINK (one pointer and one height
// per point) and its replay into a merge history ordered by height.
#pragma once

#include <cstdint>
#include <vector>

#include "cluster/hierarchical/merge_history.hpp"

namespace vesk::hierarchical {

template <class T>
struct PointerRepresentation {
    std::vector<uint64_t> pi;
    std::vector<T> lambda;
};

// The replay order: height ascending, NaN heights last, ties by the
// smaller point.
template <class T>
void sort_pointer_order(std::vector<uint64_t>& points, const std::vector<T>& lambda);

// Replays the pointers in that order; exactly n - 1 rows or the internal
// fault "invalid pointer representation".
template <class T>
MergeHistory<T> pointer_to_merge_history(const PointerRepresentation<T>& p);

}  // namespace vesk::hierarchical
