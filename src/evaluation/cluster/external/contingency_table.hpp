// The cross counts of two labelings of the same objects, with their margins
// and the noise marks: the one input of every external measure.
//
// Rows number the distinct labels of the first labeling in order of first
// appearance, columns those of the second. Only the non-zero cells are kept,
// sorted by row and then column, so a measure that sums "every row in order,
// every column in order" visits them in that order and skips only zeros; two
// labelings of N distinct labels cost O(N) memory, not N².
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "evaluation/poll.hpp"
#include "evaluation/strided.hpp"

namespace vesk {

struct ContingencyCell {
    uint32_t row;
    uint32_t col;
    uint64_t count;
};

struct ContingencyTable {
    std::vector<ContingencyCell> cells;  // non-zero cells in (row, col) order
    std::vector<uint64_t> row_sums;      // size1 entries, each at least 1
    std::vector<uint64_t> col_sums;      // size2 entries, each at least 1
    uint64_t total = 0;                  // N
    std::optional<uint32_t> noise1;      // the row of noise_label1, if it occurs
    std::optional<uint32_t> noise2;      // the column of noise_label2, if it occurs
    bool break_noise_clusters = false;
    bool self_pairing = false;

    size_t size1() const { return row_sums.size(); }
    size_t size2() const { return col_sums.size(); }
};

// Asserts equal lengths ("label vectors must have equal length"), then
// counts, polling every million or so objects handled.
ContingencyTable contingency_table(Strided<int64_t> labels1, Strided<int64_t> labels2, bool self_pairing,
                                   bool break_noise_clusters, std::optional<int64_t> noise_label1,
                                   std::optional<int64_t> noise_label2, eval::Poll poll);

}  // namespace vesk
