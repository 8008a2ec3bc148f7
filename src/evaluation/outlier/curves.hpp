// Ranking curve measures: ROC area, the precision-recall curve and its
// area, average precision (expected over the orders of tied pairs) and the
// area under the odds-mapped precision-recall curve.
#pragma once

#include <cstdint>
#include <vector>

#include "evaluation/poll.hpp"
#include "evaluation/strided.hpp"

namespace vesk {

struct PrPoint {
    double recall;
    double precision;
};

// Each polls every million or so pairs ranked or walked.
double outlier_roc_auc(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll);
// One point per tie group after the start point (0, 1).
std::vector<PrPoint> outlier_pr_points(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll);
double outlier_ap(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll);
double outlier_prg(Strided<double> scores, Strided<uint8_t> labels, eval::Poll poll);

// Trapezoid area under consecutive (x, y) points; 0.0 below two points.
double trapezoid_area(const std::vector<PrPoint>& points);

// (m - pi) / (1 - pi), or 0.0 when the outlier fraction pi is at least 1;
// a NaN pi (no scores) gives NaN.
double adjusted_by_fraction(double measure, double outlier_fraction);

}  // namespace vesk
