// The share of objects in one-to-one matched cluster pairs, the matching
// chosen to cover as many objects as possible.
#pragma once

#include "evaluation/cluster/external/contingency_table.hpp"

namespace vesk {

double maximum_matching_accuracy(const ContingencyTable& table, eval::Poll poll);

}  // namespace vesk
