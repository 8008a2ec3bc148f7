// Entropies of two labelings and of their joint distribution, mutual
// information, variation of information, the exact expected mutual
// information of random labelings with the same cluster sizes, and the
// normalisations built on them.
#pragma once

#include <cstdint>

#include "evaluation/cluster/external/contingency_table.hpp"

namespace vesk {

struct EntropyMeasures {
    double entropy_first = 0.0;
    double entropy_second = 0.0;
    double entropy_joint = 0.0;
    double mutual_information = 0.0;
    double variation_of_information = 0.0;
    double expected_mutual_information = 0.0;
    double conditional_entropy_first = 0.0;
    double conditional_entropy_second = 0.0;
    double upper_bound_mi = 0.0;
    double upper_bound_vi = 0.0;
    double joint_nmi = 0.0;
    double min_nmi = 0.0;
    double max_nmi = 0.0;
    double arithmetic_nmi = 0.0;
    double geometric_nmi = 0.0;
    double normalized_vi = 0.0;
};

// Above this many objects the expected mutual information is 0.0.
constexpr uint64_t emi_limit = 10000;

EntropyMeasures entropy_measures(const ContingencyTable& table);

}  // namespace vesk
