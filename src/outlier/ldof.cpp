// The local distance-based outlier factor: a point's mean distance to its
// neighbours over the mean distance between those neighbours, in float64.
#include <cmath>

#include "outlier/detectors.hpp"

namespace vesk::outlier {

namespace {

template <class T>
double ldof_ratio(const DetectorInput<T>& in, const NeighbourList<T>& list) {
    const size_t m = list.size();
    double s = -0.0;
    for (const auto& nb : list) s += static_cast<double>(nb.distance);
    const double mean_knn = s / static_cast<double>(m);
    // Each unordered pair of neighbours once, the smaller row first.
    double pairs = 0.0;
    int32_t count = 0;
    for (size_t a = 0; a < m; ++a)
        for (size_t b = 0; b < m; ++b)
            if (list[a].index < list[b].index) {
                pairs += static_cast<double>(in.distance(list[a].index, list[b].index));
                ++count;
            }
    const double mean_pair = count >= 1 ? pairs / count : 0.0;
    const double r = mean_pair > 0 ? mean_knn / mean_pair : 1.0;
    return std::isfinite(r) ? r : 1.0;
}

}  // namespace

template <class T>
OutlierResult<T> local_density_outlier_factor(const DetectorInput<T>& in, uint64_t k) {
    return neighbourhood_scores(in, k, T(1), "LDOF", [&](const Neighbourhoods<T>& lists, uint64_t) {
        return point_pass<T>(lists.size(), [&](size_t p) {
            return lists[p].empty() ? T(1) : static_cast<T>(ldof_ratio(in, lists[p]));
        });
    });
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(local_density_outlier_factor, uint64_t)
