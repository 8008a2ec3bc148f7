// The local isolation coefficient: the k-distance plus the mean distance to
// the k nearest neighbours.
#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> local_isolation_coefficient(const DetectorInput<T>& in, uint64_t k) {
    return neighbourhood_scores(in, k, T(0), "LIC", [&](const Neighbourhoods<T>& lists, uint64_t) {
        return point_pass<T>(lists.size(), [&](size_t p) {
            const NeighbourList<T>& list = lists[p];
            if (list.empty()) return T(0);
            T sum = T(-0.0);
            for (const auto& nb : list) sum += nb.distance;
            return list.back().distance + sum / static_cast<T>(list.size());
        });
    });
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(local_isolation_coefficient, uint64_t)
