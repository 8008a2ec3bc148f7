// The outlier ranking every ranking measure walks: (score, outlier flag)
// pairs in descending score order, NaN last, stable, and its tie groups.
#pragma once

#include <cstdint>
#include <vector>

#include "evaluation/poll.hpp"
#include "evaluation/strided.hpp"

namespace vesk {

// One ranked object. The score is kept as its 64-bit ranking key, which
// orders exactly as the ranking does: descending score, +0.0 equal to -0.0,
// every NaN equal to every other NaN and after all numbers. Equal keys are
// equal scores, so the tie groups are runs of equal keys.
struct RankedPair {
    uint64_t key;
    bool is_outlier;

    // Left unset, so that a vector of them is not written twice.
    RankedPair() {}
    RankedPair(uint64_t k, bool outlier) : key(k), is_outlier(outlier) {}
};

uint64_t ranking_key(double score);

// Asserts equal lengths ("scores and labels mismatch") and returns the
// ranking, ordered by a stable radix sort on the key; polls every million
// pairs moved.
std::vector<RankedPair> score_label_pairs(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll);

// Non-zero label bytes: the outliers.
uint64_t count_outliers(Strided<uint8_t> labels);

// Calls group(size, outliers) for each tie group of the ranking in order,
// counting every pair on `every`.
template <class Group>
void for_each_tie_group(const std::vector<RankedPair>& ranking, eval::PollEvery& every, Group&& group) {
    for (size_t start = 0; start < ranking.size();) {
        const uint64_t key = ranking[start].key;
        uint64_t outliers = 0;
        size_t end = start;
        for (; end < ranking.size() && ranking[end].key == key; ++end) outliers += ranking[end].is_outlier;
        group(static_cast<uint64_t>(end - start), outliers);
        every.tick(end - start);
        start = end;
    }
}

}  // namespace vesk
