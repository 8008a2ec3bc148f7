// Construction of the k-d tree over the rows of a row-major matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "api/matrix.hpp"
#include "search/kdtree/tree.hpp"

namespace vesk::search {

// Rearranges positions [lo, hi) of `positions` so that mid = (lo + hi) / 2
// holds a row of rank mid - lo by its coordinate on `axis`, rows before it
// not greater and rows after it not less (NaN coordinates rank last).
template <class T>
void select_split(std::span<uint32_t> positions, size_t lo, size_t hi, size_t axis, const MatrixView<T>& data);

// Builds the tree over all rows of `data` (row-major, at most 2^32 - 1 rows;
// at least one column when there are rows). A build is never cancelled and
// polls no signals, so a Ctrl-C during it is left for the caller to see.
template <class T>
KdTreeNodes<T> kd_tree_construct(const MatrixView<T>& data);

}  // namespace vesk::search
