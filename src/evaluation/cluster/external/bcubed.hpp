// BCubed precision, recall and F1: per-object agreement averaged over objects.
#pragma once

#include "evaluation/cluster/external/contingency_table.hpp"

namespace vesk {

struct BCubed {
    double precision = 0.0;
    double recall = 0.0;
    double f1 = 0.0;
};

BCubed bcubed(const ContingencyTable& table);

}  // namespace vesk
