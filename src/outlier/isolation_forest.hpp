// The isolation forest: random axis-parallel cuts isolate rows; rows that
// the trees separate after few cuts score near 1. All arithmetic on values,
// path lengths and scores is float64; float32 scores are rounded at the end.
#pragma once

#include <cstdint>
#include <optional>

#include "api/function_ref.hpp"
#include "api/matrix.hpp"
#include "outlier/result.hpp"

namespace vesk::outlier {

// c(m), the average path length of an unsuccessful search in a binary
// search tree of m entries: the correction for a leaf of m rows.
double average_path_length(uint64_t m);

// ceil(log2 t), saturating: the depth at which a tree stops splitting.
uint64_t depth_limit(uint64_t t);

// Scores every row of `rows` (any strides). `poll` is called between trees
// and between batches of scored rows; an exception it throws ends the run.
template <class T>
OutlierResult<T> isolation_forest(const MatrixView<T>& rows, uint64_t num_trees, uint64_t subsample_size,
                                  std::optional<uint64_t> seed, FunctionRef<void()> poll);

}  // namespace vesk::outlier
