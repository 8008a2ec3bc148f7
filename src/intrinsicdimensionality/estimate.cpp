/*
 * Per-row intrinsic-dimensionality estimates from a row's neighbour list. estimate_id searches as
 * many neighbours as the chosen estimator needs, and estimate_id_from picks the estimator at
 * compile time: the list estimators get the first m distances, while tightlid, alid and the angle
 * estimators also ask the search for distances between neighbours or for each neighbour's own
 * neighbours, checking for cancellation as they go. The thirteen estimators listed at the end are
 * instantiated for float and double.
 */
#include "intrinsicdimensionality/estimate.hpp"

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "api/interrupt.hpp"
#include "intrinsicdimensionality/distance_list.hpp"

namespace vesk::intrinsic_dimensionality {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

inline double ln_ratio(double d, double w) { return d < 0.5 * w ? std::log(d / w) : std::log1p((d - w) / w); }

// The first m neighbours of i other than i itself (its duplicates stay),
// from the index's m + 1 nearest.
template <class T>
search::NeighborList<T> others(const search::NeighborList<T>& list, size_t i, uint64_t m) {
    search::NeighborList<T> kept;
    kept.reserve(std::min<size_t>(list.size(), m));
    for (const auto& nb : list) {
        if (kept.size() == m) break;
        if (nb.index != i) kept.push_back(nb);
    }
    return kept;
}

}  // namespace

// The distances of the first min(size, m) entries in list order, i itself included when the list
// holds it.
template <class T>
std::vector<T> first_distances(const search::NeighborList<T>& list, uint64_t m) {
    std::vector<T> L(std::min<size_t>(list.size(), m));
    for (size_t p = 0; p < L.size(); ++p) L[p] = list[p].distance;
    return L;
}

// Over the neighbours strictly inside the largest distance w, each adds 2 ln(a / w) with count 1,
// and each later one at a positive distance from it adds 2(ln t1 + ln t2) with count 2 when both
// ratios are positive; the result is -count / sum. A sum that is not negative, as when every
// neighbour lies at w, gives 1.0, not NaN.
template <class T>
double tightlid_estimate(const IdSearch<T>& s, size_t i, uint64_t m, const search::NeighborList<T>& list) {
    if (m < 2) return nan;
    const search::NeighborList<T> K = others(list, i, m);
    if (K.size() < 2) return nan;
    const T w = K.back().distance;
    if (!(w > T(0))) return nan;
    const double w2 = static_cast<double>(w) * static_cast<double>(w);
    double sum = 0;
    uint64_t count = 0;
    for (size_t p = 0; p < K.size(); ++p) {
        throw_if_cancelled();  // m distances per neighbour: m squared per row
        const T a = K[p].distance;
        if (!(a > T(0) && a < w)) continue;
        const double a2 = static_cast<double>(a) * static_cast<double>(a);
        const double e = (w2 - a2) + (w2 - a2);
        if (e <= 0) continue;
        const double inv = 1 / e;
        for (size_t q = p + 1; q < K.size(); ++q) {
            const T b = K[q].distance;
            if (!(b > T(0) && b < w)) continue;
            const T ell = s.in.distance(K[p].index, K[q].index);
            if (!(ell > T(0))) continue;
            const double l2 = static_cast<double>(ell) * static_cast<double>(ell);
            const double b2 = static_cast<double>(b) * static_cast<double>(b);
            // Distance to the other neighbour over the distance to the sphere
            // of radius w in that direction, for it and for its mirror image.
            const double h1 = (a2 + l2) - b2;
            const double t1 = inv * (std::sqrt(e * (l2 + l2) + h1 * h1) - h1);
            // A first ratio that is not positive drops the pair, and its mirror is then not tried.
            if (!(t1 > 0)) continue;
            // By the parallelogram law, 2a² + 2b² - l² is the squared distance from the first
            // neighbour to the second one reflected through the point.
            const double g = ((a2 + a2) + (b2 + b2)) - l2;
            const double h2 = (a2 + g) - b2;
            const double t2 = inv * (std::sqrt(e * (g + g) + h2 * h2) - h2);
            if (t2 > 0) {
                const double u = std::log(t1) + std::log(t2);
                sum += u + u;
                count += 2;
            }
        }
        sum = std::log(a2 / w2) + sum;
        count += 1;
    }
    return sum < 0 ? -static_cast<double>(count) / sum : 1.0;
}

// Each neighbour other than i at a valid distance d adds ln(d / w); if it lies strictly inside the
// largest distance w, each of its own m nearest other than itself within the radius left, r = w -
// d, adds ln(g / r). The result is minus the count over the sum. K is used as given, so entries
// for i are skipped here rather than removed.
template <class T>
double alid_estimate(const IdSearch<T>& s, size_t i, uint64_t m, const search::NeighborList<T>& K) {
    if (K.empty() || !valid_distance(K.back().distance)) return nan;
    const double w = K.back().distance;
    double sum = 0;
    uint64_t count = 0;
    for (const auto& [dt, e] : K) {
        if (!valid_distance(dt) || e == i) continue;
        const double d = dt;
        sum += ln_ratio(d, w);
        ++count;
        // A neighbour at w has no radius left; its own term was ln 1 = 0, which raised the count
        // but not the sum.
        const double r = w - d;
        if (r <= 0) continue;
        // A search per neighbour: together far longer than the row passes'
        // checks between rows may wait.
        throw_if_cancelled();
        // The neighbour's own neighbours within the radius left to it.
        for (const auto& [gt, x] : s.knn(e, m)) {
            const double g = gt;
            if (!valid_distance(gt) || g > r || x == e) continue;
            sum += ln_ratio(g, r);
            ++count;
        }
    }
    if (count == 0 || sum == 0) return nan;
    return -static_cast<double>(count) / sum;
}

// count is the neighbours at a positive distance; sum adds, for each pair of them at a positive
// distance from each other, the squared cosine of the angle they make at the point. Two neighbours
// at right angles, a = b = 1 and l = √2, add 0.
template <class T>
AngleStats neighbor_angle_stats(const IdSearch<T>& s, size_t i, uint64_t m, const search::NeighborList<T>& list) {
    const search::NeighborList<T> K = others(list, i, m);
    AngleStats out;
    for (size_t p = 0; p < K.size(); ++p) {
        throw_if_cancelled();  // m distances per neighbour: m squared per row
        const T a = K[p].distance;
        if (!(a > T(0))) continue;
        ++out.count;
        const double a2 = static_cast<double>(a) * static_cast<double>(a);
        const double f = a2 * 4;
        for (size_t q = p + 1; q < K.size(); ++q) {
            const T b = K[q].distance;
            if (!(b > T(0))) continue;
            const T ell = s.in.distance(K[p].index, K[q].index);
            if (!(ell > T(0))) continue;
            const double b2 = static_cast<double>(b) * static_cast<double>(b);
            const double l = ell;
            const double t = (a2 + b2) - l * l;  // law of cosines
            // t is 2ab cos θ, so t² / (4a²b²) is cos² θ.
            out.sum += (t * t) / (f * b2);
        }
    }
    return out;
}

// count² over 2·sum + count: sum holds each unordered pair once and a neighbour's cosine with
// itself is 1, so the denominator is the squared-cosine sum over all ordered pairs, equal ones
// included. No neighbours or a zero sum give NaN.
double abid_from(AngleStats a) {
    if (a.count == 0 || a.sum == 0) return nan;
    const double x = static_cast<double>(a.count);
    return (x * x) / ((a.sum + a.sum) + x);
}

// As abid_from but over ordered pairs of distinct neighbours only: count² / (2·sum).
double rabid_from(AngleStats a) {
    if (a.count == 0 || a.sum == 0) return nan;
    const double x = static_cast<double>(a.count);
    return (x * x) / (a.sum + a.sum);
}

template <IdEstimator E, class T>
double estimate_id_from(const IdSearch<T>& s, size_t i, uint64_t m, const search::NeighborList<T>& list) {
    using enum IdEstimator;
    if constexpr (E == tightlid) {
        return tightlid_estimate(s, i, m, list);
    } else if constexpr (E == alid) {
        return alid_estimate(s, i, m, list);
    } else if constexpr (E == abid) {
        return abid_from(neighbor_angle_stats(s, i, m, list));
    } else if constexpr (E == rabid) {
        return rabid_from(neighbor_angle_stats(s, i, m, list));
    } else {
        // The list estimators need at least one distance; m = 0 gives NaN before any list is
        // built.
        if (m == 0) return nan;
        const std::vector<T> L = first_distances(list, m);
        // This span shadows the neighbour-list parameter for the calls below.
        const std::span<const T> list(L);
        if constexpr (E == hill) return hill_estimate(list);
        else if constexpr (E == agg_hill) return agg_hill_estimate(list);
        else if constexpr (E == mom) return mom_estimate(list);
        else if constexpr (E == lmoments) return lmoments_estimate(list);
        else if constexpr (E == pwm) return pwm_estimate(list);
        else if constexpr (E == pwm2) return pwm2_estimate(list);
        else if constexpr (E == rv) return rv_estimate(list);
        else if constexpr (E == zipf) return zipf_estimate(list);
        else return ged_estimate(list);
    }
}

// Searches the id_list_size<E>(m) nearest neighbours of row i, or, when that size is 0, runs the
// estimator on an empty list without a search.
template <IdEstimator E, class T>
double estimate_id(const IdSearch<T>& s, size_t i, uint64_t m) {
    if (id_list_size<E>(m) == 0) return estimate_id_from<E>(s, i, m, {});
    return estimate_id_from<E>(s, i, m, s.knn(i, id_list_size<E>(m)));
}

// Instantiates estimate_id and estimate_id_from for one estimator and both element types.
#define VESK_ESTIMATE_ID(E)                                                                                     \
    template double estimate_id<IdEstimator::E, float>(const IdSearch<float>&, size_t, uint64_t);               \
    template double estimate_id<IdEstimator::E, double>(const IdSearch<double>&, size_t, uint64_t);             \
    template double estimate_id_from<IdEstimator::E, float>(const IdSearch<float>&, size_t, uint64_t,           \
                                                            const search::NeighborList<float>&);                \
    template double estimate_id_from<IdEstimator::E, double>(const IdSearch<double>&, size_t, uint64_t,         \
                                                             const search::NeighborList<double>&);
VESK_ESTIMATE_ID(hill)
VESK_ESTIMATE_ID(agg_hill)
VESK_ESTIMATE_ID(mom)
VESK_ESTIMATE_ID(lmoments)
VESK_ESTIMATE_ID(pwm)
VESK_ESTIMATE_ID(pwm2)
VESK_ESTIMATE_ID(rv)
VESK_ESTIMATE_ID(ged)
VESK_ESTIMATE_ID(tightlid)
VESK_ESTIMATE_ID(alid)
VESK_ESTIMATE_ID(zipf)
VESK_ESTIMATE_ID(rabid)
VESK_ESTIMATE_ID(abid)


}  // namespace vesk::intrinsic_dimensionality
