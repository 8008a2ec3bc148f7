// Threshold and gain measures of an outlier ranking: the best F1 over the
// cuts between tie groups, the precision of the top k, and the discounted
// cumulative gain. A cut or a rank inside a tie group counts the group's
// expected share over all its orders.
#pragma once

#include <cstdint>

#include "evaluation/poll.hpp"
#include "evaluation/strided.hpp"

namespace vesk {

// Each polls every million or so pairs ranked or walked.
double outlier_max_f1(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll);
// Asserts equal lengths, then 1 <= k <= n ("k out of bounds").
double outlier_precision_at(Strided<double> scores, Strided<uint8_t> labels, uint64_t k, eval::Poll poll);
double outlier_dcg_value(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll);

// The DCG of a ranking with m outliers at the top; m >= 1.
double ideal_dcg(uint64_t m, eval::Poll poll);

// DCG over the ideal DCG of the outliers counted in `labels`, in [0, 1];
// 0.0 without outliers (and then without comparing lengths).
double outlier_ndcg_value(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll);

}  // namespace vesk
