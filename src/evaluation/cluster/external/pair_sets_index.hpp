// The pair sets index: the summed size-normalised overlap of the best
// one-to-one cluster matching, corrected for the overlap expected by chance,
// and its simplified form without the correction.
#pragma once

#include "evaluation/cluster/external/contingency_table.hpp"

namespace vesk {

struct PairSetsIndex {
    double simplified_psi = 0.0;
    double psi = 0.0;
};

PairSetsIndex pair_sets_index(const ContingencyTable& table, eval::Poll poll);

}  // namespace vesk
