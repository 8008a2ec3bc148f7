// The local isolation coefficient: the k-distance plus the mean distance to
// the k nearest neighbours.
#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> local_isolation_coefficient(const DetectorInput<T>& in, uint64_t k) {
    const char* label = "LIC";
    const size_t n = in.n();
    const uint64_t kc = clamp_k(k, n);
    if (kc == 0) return constant_result<T>(n, T(0), label);
    const Neighbourhoods<T> lists = knn_lists(in, kc);
    return OutlierResult<T>::make(point_pass<T>(n,
                                                [&](size_t p) {
                                                    const NeighbourList<T>& list = lists[p];
                                                    if (list.empty()) return T(0);
                                                    T sum = T(-0.0);
                                                    for (const auto& nb : list) sum += nb.distance;
                                                    return list.back().distance + sum / static_cast<T>(list.size());
                                                }),
                                  label);
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(local_isolation_coefficient, uint64_t)
