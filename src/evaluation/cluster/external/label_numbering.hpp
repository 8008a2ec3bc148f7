// Numbers the distinct labels of a labeling in order of first appearance.
#pragma once

#include <cstdint>
#include <vector>

#include "evaluation/poll.hpp"
#include "evaluation/strided.hpp"

namespace vesk {

struct LabelNumbering {
    std::vector<uint32_t> ids;  // ids[p]: the number of the label at position p
    size_t distinct = 0;
};

// Labels spanning a range not much wider than their count are numbered
// through a direct table, others through a hash map; the numbering is the
// same either way. More than 2^32 - 1 labels raise std::bad_alloc.
// Counts every label on `every`.
LabelNumbering number_labels(Strided<int64_t> labels, eval::PollEvery& every);

}  // namespace vesk
