// Purity, inverse purity and the two set-matching F-measures: each cluster
// of one labeling scored by its best match in the other.
#pragma once

#include "evaluation/cluster/external/contingency_table.hpp"

namespace vesk {

struct SetMatching {
    double purity = 0.0;
    double inverse_purity = 0.0;
    double f_first = 0.0;
    double f_second = 0.0;
};

SetMatching set_matching_purity(const ContingencyTable& table);

}  // namespace vesk
