// Local outlier probabilities: the spread of a point's neighbours (a
// quadratic mean of their distances) against the neighbours' own spreads,
// with the excess normalised over the whole data set and mapped through the
// error function into [0, 1].
#include <cmath>
#include <vector>

#include "outlier/detectors.hpp"
#include "statistics/gamma.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> local_outlier_probabilities(const DetectorInput<T>& in, uint64_t k, double m) {
    // A k of 0 is rejected before any search is made, whatever n is.
    require(k > 0, "k must be greater than 0");
    const char* label = "LoOP";
    const size_t n = in.n();
    // With no rows or a single row there are no other points to compare against, so every score is
    // 0; theoretical_maximum is set to 1 because the scores are probabilities.
    if (n <= 1) {
        OutlierResult<T> trivial = constant_result<T>(n, T(0), label);
        trivial.theoretical_maximum = 1;
        return trivial;
    }
    const Neighbourhoods<T> lists = knn_lists(in, clamp_k(k, n));
    const std::vector<T> pd = point_pass<T>(n, [&](size_t p) {
        const NeighbourList<T>& list = lists[p];
        if (list.empty()) return T(0);
        // pd[p] is the quadratic mean of the neighbour distances: distances 3 and 4 give sqrt((9 +
        // 16) / 2) ≈ 3.536.
        T s = T(-0.0);
        for (const auto& nb : list) s += nb.distance * nb.distance;
        return std::sqrt(s / static_cast<T>(list.size()));
    });
    const std::vector<double> excess = point_pass<double>(n, [&](size_t p) {
        const NeighbourList<T>& list = lists[p];
        if (list.empty()) return 0.0;
        T s = T(-0.0);
        for (const auto& nb : list) s += pd[nb.index];
        const T mean = s / static_cast<T>(list.size());
        // A mean that is zero or NaN gives no excess, so a point whose neighbours have no spread
        // never divides by zero.
        if (!(mean > 0)) return 0.0;
        const double plof = static_cast<double>(pd[p] / mean);
        // Only spreads above the neighbours' mean count: pd 2 against a mean of 1 gives an excess
        // of 1, pd 0.5 gives 0, and std::fmax turns a NaN ratio into 0.
        return std::fmax(plof - 1.0, 0.0);
    });
    double q = -0.0;
    for (double x : excess) q += x * x;
    // z is m times the quadratic mean of the excesses over all n points: excesses [1, 0] with m =
    // 1 give sqrt(1 / 2) ≈ 0.707.
    double z = m * std::sqrt(q / static_cast<double>(n));
    if (z <= 0) z = 1.0;  // a NaN z stays NaN
    // The constant is the square root of 2, so e = excess / (z·√2) is the argument of the error
    // function.
    const double scale = z * 1.4142135623730951;
    return OutlierResult<T>::make(point_pass<T>(n,
                                                [&](size_t p) {
                                                    const double e = std::fmax(excess[p] / scale, 0.0);
                                                    if (e == 0) return T(0);
                                                    if (std::isinf(e)) return T(1);
                                                    return static_cast<T>(std::fmax(
                                                        statistics::regularized_lower_gamma(0.5, e * e), 0.0));
                                                }),
                                  label);
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(local_outlier_probabilities, uint64_t, double)
