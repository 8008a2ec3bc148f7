/*
 * Nine intrinsic-dimensionality estimators over one point's sorted neighbour distances, each NaN
 * where its formula is undefined. Most cut L to the working list W, check its length and its
 * largest distance, fold the valid distances into a sum or two in float64 and map those sums to a
 * dimension; the moment estimator instead reads L and skips invalid entries itself.
 */
#include "intrinsicdimensionality/distance_list.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "intrinsicdimensionality/median.hpp"

namespace vesk::intrinsic_dimensionality {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// One Hill term: ln(d / w), by log1p near w where that is more accurate.
inline double hill_term(double d, double w) { return d < 0.5 * w ? std::log(d / w) : std::log1p((d - w) / w); }

}  // namespace

// Returns minus the reciprocal mean of ln(d / dk) over the valid distances before the largest, dk;
// the list is sorted, so every term is at most 0, and a zero sum (every distance equal to dk)
// gives NaN. For W = {1, 2, 4}: ln(1/4) + ln(2/4) = -2.079, so 2 / 2.079 ≈ 0.96.
template <class T>
double hill_estimate(std::span<const T> L) {
    const std::span<const T> W = working_list(L);
    if (W.size() < 2 || !valid_distance(W.back())) return nan;
    const double dk = W.back();
    double s = 0;
    size_t c = 0;
    for (size_t p = 0; p + 1 < W.size(); ++p) {
        if (!valid_distance(W[p])) continue;
        s += hill_term(W[p], dk);
        ++c;
    }
    return c >= 1 && s != 0 ? -static_cast<double>(c) / s : nan;
}

// For each later valid distance, adds the mean log of the distances taken so far minus its own
// log, then returns -j / a with j the number of logs taken; W[0] needs no check because the
// working list starts at a valid distance. For W = {1, 2, 4}: a = -0.693 - 1.040 = -1.733 and j =
// 3, giving ≈ 1.73.
template <class T>
double agg_hill_estimate(std::span<const T> L) {
    const std::span<const T> W = working_list(L);
    if (W.size() < 2) return nan;
    double s = std::log(static_cast<double>(W[0]));
    double j = 1, a = 0;
    for (size_t p = 1; p < W.size(); ++p) {
        if (!valid_distance(W[p])) continue;
        const double l = std::log(static_cast<double>(W[p]));
        const double u = s / j;
        s += l;
        a += u - l;
        j += 1;
    }
    return j >= 2 && a != 0 ? -j / a : nan;
}

// mu is the mean of the valid distances before the last, over the last; at least two are needed,
// and mu / (1 - mu) is the estimate. For L = {0, 1, 2, 4}: mu = 3 / 8, giving 0.6.
template <class T>
double mom_estimate(std::span<const T> L) {
    if (L.size() < 2 || !valid_distance(L.back())) return nan;
    const double dk = L.back();
    double s = 0;
    size_t c = 0;
    for (size_t p = 0; p + 1 < L.size(); ++p) {
        if (!valid_distance(L[p])) continue;
        s += static_cast<double>(L[p]);
        ++c;
    }
    if (c < 2) return nan;
    const double mu = s / (dk * static_cast<double>(c));
    return mu >= 1 ? inf : mu / (1 - mu);
}

template <class T>
double lmoments_estimate(std::span<const T> L) {
    const std::span<const T> W = working_list(L);
    const size_t n = W.size();
    if (n < 3) return nan;  // two entries leave the moment rule one distance short
    if (!valid_distance(W.back())) return nan;
    const double dk = W.back();
    // Probability-weighted sums, weights counted from the largest distance.
    double s0 = 0, s1 = 0;
    for (size_t j = 0; j < n; ++j) {
        const double x = W[n - 1 - j];
        if (!std::isfinite(x)) continue;
        s0 += x;
        s1 += x * static_cast<double>(j);
    }
    const double nn = static_cast<double>(n);
    const double b0 = s0 / nn;
    const double b1 = s1 / (nn * (nn - 1));
    const double v = (-1 * b0) + b1 * 2;
    if (v == 0) return nan;  // all distances equal: no second moment
    // For W = {1, 2, 4}: s0 = 7, s1 = 4, b0 = 7/3, b1 = 2/3 and v = -1, so the result is (-49/9 -
    // 7/3)(-0.5) / 4 ≈ 0.97.
    return (((b0 * b0) / v - b0) * (-0.5)) / dk;
}

// The c-th valid distance before the largest gets weight c, and mu = s / (c(c + 1) dk). For W =
// {1, 2, 4}: s = 1 + 2·2 = 5 and mu = 5/24, giving mu / (1 - 2 mu) ≈ 0.36.
template <class T>
double pwm_estimate(std::span<const T> L) {
    const std::span<const T> W = working_list(L);
    const size_t n = W.size();
    if (n < 2) return nan;
    if (n == 2) {
        const double r = static_cast<T>(W[0] / W[1]);  // divided in the element type
        return r / (1 - r);
    }
    double s = 0, c = 0;
    for (size_t p = 0; p + 1 < n; ++p) {
        if (!valid_distance(W[p])) continue;
        c += 1;
        s += c * static_cast<double>(W[p]);
    }
    if (!valid_distance(W.back())) return nan;
    const double dk = W.back();
    const double mu = s / (c * ((c + 1) * dk));
    return mu / (1 - (mu + mu));
}

// The PWM rule one order up: weights c(c + 1), divisor c(c + 1)(c + 2) dk and result mu / (1 - 3
// mu); lists of two or three use only their last two distances. For W = {1, 2, 3, 4}: s = 2 + 12 +
// 36 = 50 and mu = 50 / 240 ≈ 0.208, giving ≈ 0.56.
template <class T>
double pwm2_estimate(std::span<const T> L) {
    const std::span<const T> W = working_list(L);
    const size_t n = W.size();
    if (n < 2) return nan;
    if (n == 2 || n == 3) {
        const T a = W[n - 2], b = W[n - 1];
        if (!valid_distance(a) || !valid_distance(b)) return nan;
        if (n == 2) {
            const double r = static_cast<double>(a) / static_cast<double>(b);
            return r / (1 - r);
        }
        const double mu = (static_cast<double>(a) * 0.5) / static_cast<double>(b);
        return mu / (1 - (mu + mu));
    }
    double s = 0, c = 0;
    for (size_t p = 0; p + 1 < n; ++p) {
        if (!valid_distance(W[p])) continue;
        c += 1;
        s += c * ((c + 1) * static_cast<double>(W[p]));
    }
    if (!valid_distance(W.back()) || !(c > 0)) return nan;
    const double dk = W.back();
    const double mu = s / (c * ((c + 1) * ((c + 2) * dk)));
    return mu / (mu * (-3) + 1);
}

// Reads the distances at ranks n/2 and 3n/4 (integer division) and the largest, and compares their
// log spacing with the log spacing of the ranks. For n = 2 both ranks are 1, so rho = 1 and g = 0,
// and W = {1, 2} gives ln 2 / ln 2 = 1.
template <class T>
double rv_estimate(std::span<const T> L) {
    const std::span<const T> W = working_list(L);
    const size_t n = W.size();
    if (n < 2) return nan;
    const size_t h = n / 2, q = 3 * n / 4;
    const double dh = W[h - 1], dq = W[q - 1], dk = W[n - 1];
    auto positive = [](double x) { return x > 0; };  // false for NaN
    if (!positive(dk) || !positive(dq) || !positive(dh)) return nan;
    if (dk == inf || std::isinf(dh) || std::isinf(dq)) return nan;
    const double big_d = dk + (dh - (dq + dq));
    if (big_d == 0) return nan;
    const double rho = (dk - dq) / big_d;
    if (!std::isfinite(rho) || rho == 0) return nan;
    const double g = (1 - rho) / rho;
    const double lambda = std::log(dk / dq) + std::log(dh / dq) * g;
    if (!std::isfinite(lambda) || lambda == 0) return nan;
    const double dn = static_cast<double>(n), dhn = static_cast<double>(h), dqn = static_cast<double>(q);
    return (std::log(dn / dqn) + std::log(dhn / dqn) * g) / lambda;
}

// Least-squares slope of log distance on x = ln((n + 0.6) / (p + 0.6)); x falls as p grows while a
// sorted list's distances rise, so the slope is at most 0 and -1 / slope is the result.
template <class T>
double zipf_estimate(std::span<const T> L) {
    const std::span<const T> W = working_list(L);
    const size_t n = W.size();
    if (n < 2) return nan;
    const double big_n = static_cast<double>(n);
    const double top = big_n + 0.6;
    double sy = 0, sx = 0, sxx = 0, sxy = 0;
    for (size_t p = 0; p < n; ++p) {
        if (!valid_distance(W[p])) continue;
        const double y = std::log(static_cast<double>(W[p]));
        const double x = std::log(top / (static_cast<double>(p) + 0.6));
        sy += y;
        sx += x;
        sxx += x * x;
        sxy += x * y;
    }
    const double delta = sxx * big_n - sx * sx;
    if (delta == 0) return nan;
    const double slope = (sxy * big_n - sy * sx) / delta;
    return -1 / slope;
}

// For each anchor j, the median over later l of ln((1 + j) / (1 + l)) divided by ln(W[j] / W[l]),
// skipping log differences within eps; then the median over the anchors. For W = {1, 2}: (0 - ln
// 2) / (0 - ln 2) = 1.
template <class T>
double ged_estimate(std::span<const T> L) {
    const std::span<const T> W = working_list(L);
    const size_t n = W.size();
    if (n < 2) return nan;
    constexpr double eps = 2.220446049250313e-16;
    std::vector<double> anchors, ratios;
    anchors.reserve(n - 1);
    for (size_t j = 0; j + 1 < n; ++j) {
        if (!valid_distance(W[j])) continue;
        const double lambda = std::log(static_cast<double>(W[j]));
        const double rho = std::log1p(static_cast<double>(j));
        ratios.clear();
        for (size_t l = j + 1; l < n; ++l) {
            if (!valid_distance(W[l])) continue;
            const double delta = lambda - std::log(static_cast<double>(W[l]));
            if (std::fabs(delta) > eps) ratios.push_back((rho - std::log1p(static_cast<double>(l))) / delta);
        }
        anchors.push_back(median_of(ratios));
    }
    return median_of(anchors);
}

// Explicit instantiations of each estimator for float and double.
#define VESK_DISTANCE_LIST_ESTIMATORS(T)                          \
    template double hill_estimate<T>(std::span<const T>);         \
    template double agg_hill_estimate<T>(std::span<const T>);     \
    template double mom_estimate<T>(std::span<const T>);          \
    template double lmoments_estimate<T>(std::span<const T>);     \
    template double pwm_estimate<T>(std::span<const T>);          \
    template double pwm2_estimate<T>(std::span<const T>);         \
    template double rv_estimate<T>(std::span<const T>);           \
    template double zipf_estimate<T>(std::span<const T>);         \
    template double ged_estimate<T>(std::span<const T>);
VESK_DISTANCE_LIST_ESTIMATORS(float)
VESK_DISTANCE_LIST_ESTIMATORS(double)

}  // namespace vesk::intrinsic_dimensionality
