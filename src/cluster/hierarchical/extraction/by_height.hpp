// The cut by height: every row from the end whose distance is at or above
// the threshold (compared in T) is left out.
#pragma once

#include <cstdint>
#include <vector>

#include "cluster/hierarchical/merge_history.hpp"

namespace vesk::hierarchical {

template <class T>
std::vector<uint64_t> cut_by_height(const MergeHistory<T>& h, T threshold);

}  // namespace vesk::hierarchical
