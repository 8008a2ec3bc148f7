// Flat labels from the first m rows of a merge history, and the two cuts
// that choose m.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cluster/hierarchical/merge_history.hpp"

namespace vesk::hierarchical {

// Replays rows 0..m-1 over n = rows + 1 points and numbers the clusters
// 0, 1, ... in the order points 0..n-1 first meet them.
template <class T>
std::vector<uint64_t> labels_from_merges(const MergeHistory<T>& h, uint64_t n, size_t m);

// Labels with at least k clusters: rows tied with the first row left out
// stay out too; k >= n gives n singletons. k = 0 is an internal fault.
template <class T>
std::vector<uint64_t> cut_by_number_of_clusters(const MergeHistory<T>& h, uint64_t k);

}  // namespace vesk::hierarchical
