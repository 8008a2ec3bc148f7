#include "evaluation/outlier/ranking.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "api/errors.hpp"

namespace vesk {

uint64_t ranking_key(double score) {
    if (std::isnan(score)) return std::numeric_limits<uint64_t>::max();
    if (score == 0.0) score = 0.0;  // -0.0 ranks with +0.0
    const uint64_t bits = std::bit_cast<uint64_t>(score);
    // Ascending-order key of an IEEE double, then complemented for
    // descending order; +inf becomes 0x000F..., below every finite score's
    // key, and no number reaches the NaN key.
    const uint64_t ascending = bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
    return ~ascending;
}

uint64_t count_outliers(Strided<uint8_t> labels) {
    uint64_t p = 0;
    for (size_t i = 0; i < labels.size; ++i) p += labels[i] != 0;
    return p;
}

std::vector<RankedPair> score_label_pairs(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll) {
    require_equal(scores.size, labels.size, "scores and labels mismatch");
    const size_t n = scores.size;
    eval::PollEvery every(poll);
    std::vector<RankedPair> pairs(n);
    std::array<std::array<size_t, 256>, 8> counts{};
    for (size_t i = 0; i < n; ++i, every.tick()) {
        pairs[i] = {ranking_key(scores[i]), labels[i] != 0};
        for (unsigned b = 0; b < 8; ++b) ++counts[b][(pairs[i].key >> (8 * b)) & 0xFF];
    }
    // Least significant byte first; each pass is a stable counting sort, and
    // a byte that all keys share leaves the order as it is.
    std::vector<RankedPair> buffer;
    for (unsigned b = 0; b < 8; ++b) {
        if (n == 0 || counts[b][(pairs[0].key >> (8 * b)) & 0xFF] == n) continue;
        if (buffer.size() != n) buffer.resize(n);
        size_t offset = 0;
        for (size_t& c : counts[b]) offset += std::exchange(c, offset);
        for (const RankedPair& pair : pairs) {
            buffer[counts[b][(pair.key >> (8 * b)) & 0xFF]++] = pair;
            every.tick();
        }
        pairs.swap(buffer);
    }
    return pairs;
}

}  // namespace vesk
