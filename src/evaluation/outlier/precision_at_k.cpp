#include "evaluation/outlier/precision_at_k.hpp"

#include <cmath>
#include <vector>

#include "api/errors.hpp"
#include "evaluation/outlier/curves.hpp"
#include "evaluation/outlier/ranking.hpp"

namespace vesk {
namespace {

double to_d(uint64_t v) { return static_cast<double>(v); }

// The discount of rank r.
double discount(uint64_t r) { return 1.0 / std::log2(to_d(r) + 1); }

// The discounts of ranks first .. last - 1 summed in rank order, plus the
// discount of rank `last` added at the end.
double discounts(uint64_t first, uint64_t last, eval::PollEvery& every) {
    double sum = -0.0;
    for (uint64_t r = first; r < last; ++r, every.tick()) sum += discount(r);
    return discount(last) + sum;
}

}  // namespace

double outlier_max_f1(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll) {
    // The cuts between tie groups are the points of the PR curve after its
    // start point; without scores or outliers none has a positive precision.
    const std::vector<PrPoint> points = outlier_pr_points(scores, labels, poll);
    double best = 0.0;
    for (size_t k = 1; k < points.size(); ++k) {
        const double precision = points[k].precision, recall = points[k].recall;
        if (!(precision > 0) || !(recall > 0)) continue;
        const double f1 = (recall * (precision + precision)) / (precision + recall);
        if (f1 > best) best = f1;
    }
    return best;
}

double outlier_precision_at(Strided<double> scores, Strided<uint8_t> labels, uint64_t k, eval::Poll poll) {
    require_equal(scores.size, labels.size, "scores and labels mismatch");
    require(k - 1 < scores.size, "k out of bounds");
    const std::vector<RankedPair> ranking = score_label_pairs(scores, labels, poll);
    double sum = 0.0;
    uint64_t before = 0;
    double result = 0.0;
    bool found = false;
    eval::PollEvery every(poll);
    for_each_tie_group(ranking, every, [&](uint64_t size, uint64_t outliers) {
        if (found) return;
        if (before + size >= k) {
            result = (sum + (to_d(k - before) * to_d(outliers)) / to_d(size)) / to_d(k);
            found = true;
            return;
        }
        sum += to_d(outliers);
        before += size;
    });
    return result;
}

double outlier_dcg_value(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll) {
    const std::vector<RankedPair> ranking = score_label_pairs(scores, labels, poll);
    double total = 0.0;
    uint64_t before = 0;
    eval::PollEvery every(poll);
    for_each_tie_group(ranking, every, [&](uint64_t c, uint64_t i) {
        // Each outlier earns the mean discount of the ranks its group spans.
        if (i > 0) total += (discounts(before + 1, before + c, every) / to_d(c)) * to_d(i);
        before += c;
    });
    return total;
}

double ideal_dcg(uint64_t m, eval::Poll poll) {
    eval::PollEvery every(poll);
    return discounts(1, m, every);
}

double outlier_ndcg_value(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll) {
    const uint64_t p = count_outliers(labels);
    if (p == 0) return 0.0;
    double v = outlier_dcg_value(scores, labels, poll) / ideal_dcg(p, poll);
    if (v < 0) v = 0.0;
    if (v > 1) v = 1.0;
    return v;
}

}  // namespace vesk
