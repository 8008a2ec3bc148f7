#include "evaluation/outlier/curves.hpp"

#include <algorithm>
#include <cmath>

#include "evaluation/outlier/ranking.hpp"

namespace vesk {
namespace {

uint64_t outliers_in(const std::vector<RankedPair>& ranking) {
    uint64_t p = 0;
    for (const RankedPair& pair : ranking) p += pair.is_outlier;
    return p;
}

double to_d(uint64_t v) { return static_cast<double>(v); }

}  // namespace

double outlier_roc_auc(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll) {
    const std::vector<RankedPair> ranking = score_label_pairs(scores, labels, poll);
    const uint64_t n = ranking.size();
    if (n == 0) return 0.0;
    const uint64_t p = outliers_in(ranking);
    if (p == 0 || p == n) return 0.5;
    // Each inlier earns one per outlier ranked above it, one half per tied outlier.
    double sum = 0.0;
    uint64_t above = 0;
    eval::PollEvery every(poll);
    for_each_tie_group(ranking, every, [&](uint64_t size, uint64_t outliers) {
        const uint64_t inliers = size - outliers;
        sum += to_d(above) * to_d(inliers) + (to_d(inliers) * to_d(outliers)) * 0.5;
        above += outliers;
    });
    return sum / (to_d(p) * to_d(n - p));
}

std::vector<PrPoint> outlier_pr_points(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll) {
    const std::vector<RankedPair> ranking = score_label_pairs(scores, labels, poll);
    if (ranking.empty()) return {{0.0, 1.0}};
    const uint64_t p = outliers_in(ranking);
    if (p == 0) return {{0.0, 0.0}, {1.0, 0.0}};
    std::vector<PrPoint> points;
    points.reserve(ranking.size() + 1);  // no copies of a long curve as it grows
    points.push_back({0.0, 1.0});
    uint64_t tp = 0, seen = 0;
    eval::PollEvery every(poll);
    for_each_tie_group(ranking, every, [&](uint64_t size, uint64_t outliers) {
        tp += outliers;
        seen += size;
        points.push_back({to_d(tp) / to_d(p), to_d(tp) / to_d(seen)});
    });
    return points;
}

double outlier_ap(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll) {
    const std::vector<RankedPair> ranking = score_label_pairs(scores, labels, poll);
    const uint64_t p = outliers_in(ranking);
    if (ranking.empty() || p == 0) return 0.0;
    double sum = 0.0;
    uint64_t before_outliers = 0, before = 0;
    eval::PollEvery every(poll);
    for_each_tie_group(ranking, every, [&](uint64_t c, uint64_t i) {
        if (i != 0) {
            const double f = (1.0 / to_d(p)) * (to_d(i) / to_d(c));
            if (c == 1) {
                sum += ((to_d(before_outliers) + 1) / (to_d(before) + 1)) * f;
            } else {
                // An outlier at place j of the group expects (i - 1)(j - 1)/(c - 1)
                // other outliers among the places before it.
                for (uint64_t j = 1; j <= c; ++j, every.tick())
                    sum += f * ((to_d(before_outliers) + 1 + (to_d(i - 1) * to_d(j - 1)) / to_d(c - 1)) /
                                (to_d(before) + to_d(j)));
            }
        }
        before_outliers += i;
        before += c;
    });
    return sum;
}

double trapezoid_area(const std::vector<PrPoint>& points) {
    double area = 0.0;
    for (size_t k = 1; k < points.size(); ++k)
        area += (points[k].recall - points[k - 1].recall) * (points[k - 1].precision + points[k].precision) * 0.5;
    return area;
}

double outlier_prg(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll) {
    const std::vector<PrPoint> points = outlier_pr_points(scores, labels, poll);
    std::vector<PrPoint> mapped;
    mapped.reserve(points.size());
    for (const PrPoint& point : points) {
        const double r = point.recall, p = point.precision;
        if (!(r >= 0.0 && r < 1.0 && p >= 0.0 && p < 1.0)) continue;
        const PrPoint odds{r / (1.0 - r), p / (1.0 - p)};
        if (std::isfinite(odds.recall) && std::isfinite(odds.precision)) mapped.push_back(odds);
    }
    // The odds come in ascending order of recall already: recall grows with
    // the true positives along the ranking, and r / (1 - r) grows with r
    // (every rounding is monotone), so a stable sort by recall would keep
    // them where they are.
    if (mapped.size() < 2) return 0.0;
    return trapezoid_area(mapped);
}

double adjusted_by_fraction(double measure, double outlier_fraction) {
    if (outlier_fraction >= 1.0) return 0.0;
    return (measure - outlier_fraction) / (1.0 - outlier_fraction);
}

}  // namespace vesk
