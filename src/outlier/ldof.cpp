// The local distance-based outlier factor: a point's mean distance to its
// neighbours over the mean distance between those neighbours, in float64.
#include <cmath>

#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> local_density_outlier_factor(const DetectorInput<T>& in, uint64_t k) {
    const char* label = "LDOF";
    const size_t n = in.n();
    const uint64_t kc = clamp_k(k, n);
    if (kc == 0) return constant_result<T>(n, T(1), label);
    const Neighbourhoods<T> lists = knn_lists(in, kc);
    return OutlierResult<T>::make(point_pass<T>(n,
                                                [&](size_t p) {
                                                    const NeighbourList<T>& list = lists[p];
                                                    const size_t m = list.size();
                                                    if (m == 0) return T(1);
                                                    double s = -0.0;
                                                    for (const auto& nb : list) s += static_cast<double>(nb.distance);
                                                    const double mean_knn = s / static_cast<double>(m);
                                                    // Each unordered pair once, the smaller row first.
                                                    double pairs = 0.0;
                                                    int32_t count = 0;
                                                    for (size_t a = 0; a < m; ++a)
                                                        for (size_t b = 0; b < m; ++b)
                                                            if (list[a].index < list[b].index) {
                                                                pairs += static_cast<double>(
                                                                    in.distance(list[a].index, list[b].index));
                                                                ++count;
                                                            }
                                                    const double mean_pair = count >= 1 ? pairs / count : 0.0;
                                                    double r = mean_pair > 0 ? mean_knn / mean_pair : 1.0;
                                                    if (!std::isfinite(r)) r = 1.0;
                                                    return static_cast<T>(r);
                                                }),
                                  label);
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(local_density_outlier_factor, uint64_t)
