// The outlier-ranking measures: a float64 score vector judged against uint8
// ground-truth flags (non-zero = outlier), as (scores, labels), and
// outlier_precision_at_k(scores, labels, k). They run on the calling thread
// with the interpreter lock held, and check for signals every million or so
// pairs ranked or walked, so Ctrl-C stops them.
#include <cmath>
#include <vector>

#include "api/errors.hpp"
#include "binding/functions.hpp"
#include "binding/numpy.hpp"
#include "evaluation/outlier/curves.hpp"
#include "evaluation/outlier/precision_at_k.hpp"
#include "evaluation/outlier/ranking.hpp"
#include "evaluation_args.hpp"
#include "evaluation_internal_args.hpp"

namespace vesk::py {
namespace {

// This callback is passed to every ranking and walk below, so a long measure checks for signals as
// it goes.
const auto poll = [] { poll_signals(); };

struct RankingInput {
    VectorArgument<double> scores;
    VectorArgument<uint8_t> labels;

    // Both vectors are converted when the object is built, so every float body converts them
    // before it computes anything.
    explicit RankingInput(const Args& a)
        : scores(vector_argument<double>(a, 0)), labels(vector_argument<uint8_t>(a, 1)) {}

    uint64_t outliers() const { return count_outliers(labels.values); }
    // Outliers over scores: NaN without scores.
    double outlier_fraction() const {
        // This divides by the number of scores and does not compare the two lengths. With no
        // scores it is 0/0, which gives NaN.
        return static_cast<double>(outliers()) / static_cast<double>(scores.values.size);
    }
    // The measures that need no ranking without outliers still refuse
    // vectors of different lengths.
    void require_same_length() const {
        require_equal(scores.values.size, labels.values.size, "scores and labels mismatch");
    }
};

PyObject* py_float(double value) { return check_new(PyFloat_FromDouble(value)); }

// A body that returns one float computed from the two vectors.
template <double (*measure)(const RankingInput&)>
PyObject* float_body(const Args& a) {
    const RankingInput input(a);
    return py_float(measure(input));
}

double auroc(const RankingInput& in) { return outlier_roc_auc(in.scores.values, in.labels.values, poll); }

double adjusted_auroc(const RankingInput& in) {
    const double a = auroc(in);
    // This computes 2a − 1: an AUROC of 0.5 maps to 0, 1 maps to 1 and 0 maps to −1.
    return (a + a) + (-1.0);
}

double auprc(const RankingInput& in) { return trapezoid_area(outlier_pr_points(in.scores.values, in.labels.values, poll)); }

// The outlier fraction serves as the baseline. Average precision and maximum F1 below are adjusted
// the same way.
double adjusted_auprc(const RankingInput& in) { return adjusted_by_fraction(auprc(in), in.outlier_fraction()); }

double average_precision(const RankingInput& in) { return outlier_ap(in.scores.values, in.labels.values, poll); }

double adjusted_average_precision(const RankingInput& in) {
    return adjusted_by_fraction(average_precision(in), in.outlier_fraction());
}

double prg_auc(const RankingInput& in) { return outlier_prg(in.scores.values, in.labels.values, poll); }

double adjusted_auprgc(const RankingInput& in) {
    const double v = prg_auc(in);
    // This computes 2(v − 0.5): 0.5 maps to 0 and 0.75 maps to 0.5.
    return (v - 0.5) + (v - 0.5);
}

double maximum_f1(const RankingInput& in) { return outlier_max_f1(in.scores.values, in.labels.values, poll); }

double adjusted_maximum_f1(const RankingInput& in) {
    return adjusted_by_fraction(maximum_f1(in), in.outlier_fraction());
}

double r_precision(const RankingInput& in) {
    // The length check comes first because, without outliers, precision_at is never called to make
    // it.
    in.require_same_length();
    const uint64_t p = in.outliers();
    // The cutoff k is the number of outliers itself. With no outliers the result is 0.0.
    return p == 0 ? 0.0 : outlier_precision_at(in.scores.values, in.labels.values, p, poll);
}

double adjusted_r_precision(const RankingInput& in) {
    const double r = r_precision(in);
    const double fraction = in.outlier_fraction();
    // With no outliers r is 0. If there are scores, the fraction is 0 and (0 − 0)/1 gives 0. If
    // there are no scores, the fraction is NaN, the comparison fails and the result is 0.0.
    if (in.outliers() == 0) return fraction < 1.0 ? (r - fraction) / (1.0 - fraction) : 0.0;
    return adjusted_by_fraction(r, fraction);
}

double dcg(const RankingInput& in) { return outlier_dcg_value(in.scores.values, in.labels.values, poll); }

double ndcg(const RankingInput& in) {
    in.require_same_length();
    return outlier_ndcg_value(in.scores.values, in.labels.values, poll);
}

// Normalised DCG against the normalised DCG expected of a random ranking.
double adjusted_dcg(const RankingInput& in) {
    const double v = ndcg(in);
    const uint64_t n = in.scores.values.size, p = in.outliers();
    // The guard avoids ideal_dcg(0) as a divisor. When there are no scores or no outliers, the
    // expected value is taken as 0.
    const double expected = n == 0 || p == 0 ? 0.0
        : ((static_cast<double>(p) / static_cast<double>(n)) * ideal_dcg(n, poll)) / ideal_dcg(p, poll);
    // When every element is an outlier (p = n), the expected value is ideal_dcg(n)/ideal_dcg(n) =
    // 1. The denominator would then be 0, so 0.0 is returned instead.
    if (expected >= 1.0) return 0.0;
    // fmin caps the adjusted value at 1.
    return std::fmin((v - expected) / (1.0 - expected), 1.0);
}

PyObject* pr_curve_body(const Args& a) {
    const RankingInput in(a);
    // Each point supplies one recall and one precision, so the two arrays always have the same
    // length and index i describes the same point.
    const std::vector<PrPoint> points = outlier_pr_points(in.scores.values, in.labels.values, poll);
    std::vector<double> recall, precision;
    recall.reserve(points.size());
    precision.reserve(points.size());
    for (const PrPoint& point : points) {
        recall.push_back(point.recall);
        precision.push_back(point.precision);
    }
    const auto length = static_cast<intptr_t>(points.size());
    ResultDict d;
    d.set_object("recall", to_numpy(std::move(recall), {length}));
    d.set_object("precision", to_numpy(std::move(precision), {length}));
    return d.release();
}

PyObject* precision_at_k_body(const Args& a) {
    const RankingInput in(a);
    // k is argument 2 and is converted after both vectors.
    const uint64_t k = a.convert(2, to_u64);
    return py_float(outlier_precision_at(in.scores.values, in.labels.values, k, poll));
}

}  // namespace
}  // namespace vesk::py

// Most measures are registered through float_body. The curve and precision-at-k bodies are
// registered directly, because one returns a dict and the other reads an extra argument.
VESK_FUNCTION(outlier_auroc, &vesk::py::float_body<&vesk::py::auroc>)
VESK_FUNCTION(outlier_adjusted_auroc, &vesk::py::float_body<&vesk::py::adjusted_auroc>)
VESK_FUNCTION(outlier_adjusted_auprc, &vesk::py::float_body<&vesk::py::adjusted_auprc>)
VESK_FUNCTION(outlier_adjusted_auprgc, &vesk::py::float_body<&vesk::py::adjusted_auprgc>)
VESK_FUNCTION(outlier_adjusted_average_precision, &vesk::py::float_body<&vesk::py::adjusted_average_precision>)
VESK_FUNCTION(outlier_adjusted_r_precision, &vesk::py::float_body<&vesk::py::adjusted_r_precision>)
VESK_FUNCTION(outlier_adjusted_maximum_f1, &vesk::py::float_body<&vesk::py::adjusted_maximum_f1>)
VESK_FUNCTION(outlier_adjusted_dcg, &vesk::py::float_body<&vesk::py::adjusted_dcg>)
VESK_FUNCTION(outlier_average_precision, &vesk::py::float_body<&vesk::py::average_precision>)
VESK_FUNCTION(outlier_auprc, &vesk::py::float_body<&vesk::py::auprc>)
VESK_FUNCTION(outlier_pr_curve, &vesk::py::pr_curve_body)
VESK_FUNCTION(outlier_prg_auc, &vesk::py::float_body<&vesk::py::prg_auc>)
VESK_FUNCTION(outlier_dcg, &vesk::py::float_body<&vesk::py::dcg>)
VESK_FUNCTION(outlier_ndcg, &vesk::py::float_body<&vesk::py::ndcg>)
VESK_FUNCTION(outlier_maximum_f1, &vesk::py::float_body<&vesk::py::maximum_f1>)
VESK_FUNCTION(outlier_precision_at_k, &vesk::py::precision_at_k_body)
VESK_FUNCTION(outlier_r_precision, &vesk::py::float_body<&vesk::py::r_precision>)
