/*
 * Counts the ordered pairs of objects that are together in both labelings, in the first only, in
 * the second only, or in neither. These come from the margins and the cells, and the indices are
 * then derived from the four counts. self_pairing adds each object's pair with itself.
 * break_noise_clusters reduces the noise row, the noise column and their cells to those self
 * pairs.
 */
#include "evaluation/cluster/external/pair_counting.hpp"

#include <cmath>

namespace vesk {
namespace {

// The difference is clamped at zero rather than wrapping around.
uint64_t floored_difference(uint64_t x, uint64_t y) { return x > y ? x - y : 0; }

double ratio(uint64_t numerator, uint64_t denominator) {
    return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

}  // namespace

double pair_count_ari(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    const uint64_t n = a + b + c + d;
    if (n == 0) return 0.0;
    const double s = std::sqrt(static_cast<double>(n));
    // The chance value of a is (a+b)(a+c)/n. For example, a=2, b=1, c=1, d=0 give 9/4 = 2.25, a
    // denominator of 0.75, and an index of -1/3.
    const double expected = ((static_cast<double>(a + b) / s) * static_cast<double>(a + c)) / s;
    const double denominator = (static_cast<double>(b + c) / 2 + static_cast<double>(a)) - expected;
    if (denominator == 0.0) return 0.0;
    return (static_cast<double>(a) - expected) / denominator;
}

PairCounting pair_counting(const ContingencyTable& t) {
    const bool self = t.self_pairing;
    const bool broken = t.break_noise_clusters;
    // Ordered pairs within a group of v objects; a broken noise group keeps
    // only each object's pair with itself.
    auto pairs = [self](uint64_t v) { return self ? v * v : v * (v - 1); };
    auto singletons = [self](uint64_t v) { return self ? v : uint64_t{0}; };

    uint64_t p1 = 0, p2 = 0, a = 0;
    for (size_t i = 0; i < t.size1(); ++i)
        p1 += broken && t.noise1 == i ? singletons(t.row_sums[i]) : pairs(t.row_sums[i]);
    for (size_t j = 0; j < t.size2(); ++j)
        p2 += broken && t.noise2 == j ? singletons(t.col_sums[j]) : pairs(t.col_sums[j]);
    for (const ContingencyCell& cell : t.cells)
        a += broken && (t.noise1 == cell.row || t.noise2 == cell.col) ? singletons(cell.count) : pairs(cell.count);
    const uint64_t total = pairs(t.total);

    PairCounting r;
    r.in_both = a;
    r.in_first = floored_difference(p1, a);
    r.in_second = floored_difference(p2, a);
    // For example, without self pairs, rows of 2 and 2 in one column of 4 give p1=4, p2=12, a=4,
    // so b=0, c=8, d=0.
    r.in_none = floored_difference(total, a + r.in_first + r.in_second);
    const uint64_t b = r.in_first, c = r.in_second, d = r.in_none;
    const double f1_denominator = ((static_cast<double>(a) + static_cast<double>(a)) + static_cast<double>(b)) + static_cast<double>(c);
    r.f1 = f1_denominator == 0.0 ? 0.0 : static_cast<double>(a + a) / f1_denominator;
    r.precision = ratio(a, a + c);
    r.recall = ratio(a, a + b);
    r.fowlkes_mallows = r.precision == 0.0 || r.recall == 0.0 ? 0.0 : std::sqrt(r.precision * r.recall);
    r.rand_index = ratio(a + d, a + b + c + d);
    r.adjusted_rand_index = pair_count_ari(a, b, c, d);
    r.jaccard = ratio(a, a + b + c);
    // The disagreeing ordered pairs, b + c.
    r.mirkin = b + c;
    return r;
}

}  // namespace vesk
