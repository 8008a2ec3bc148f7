// Pair-counting comparison of two labelings: the ordered pairs of objects
// together in both, in only one, or in neither, and the indices built on them.
#pragma once

#include <cstdint>

#include "evaluation/cluster/external/contingency_table.hpp"

namespace vesk {

struct PairCounting {
    uint64_t in_both = 0;    // a
    uint64_t in_first = 0;   // b
    uint64_t in_second = 0;  // c
    uint64_t in_none = 0;    // d
    double f1 = 0.0;
    double precision = 0.0;
    double recall = 0.0;
    double fowlkes_mallows = 0.0;
    double rand_index = 0.0;
    double adjusted_rand_index = 0.0;
    double jaccard = 0.0;
    uint64_t mirkin = 0;
};

// The adjusted Rand index over the four pair counts.
double pair_count_ari(uint64_t a, uint64_t b, uint64_t c, uint64_t d);

PairCounting pair_counting(const ContingencyTable& table);

}  // namespace vesk
