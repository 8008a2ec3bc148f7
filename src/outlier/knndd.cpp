// The kNN distance deviation: a point's k-distance relative to the
// k-distance of its k-th nearest neighbour.
#include <limits>

#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> k_nearest_neighbors_distance_deviation(const DetectorInput<T>& in, uint64_t k) {
    const Neighbourhoods<T> lists = knn_lists(in, clamp_k(k, in.n()));
    const std::vector<T> kd = k_distances(lists);
    std::vector<T> scores = point_pass<T>(lists.size(), [&](size_t i) {
        const double a = kd[i];
        if (!lists[i].empty()) {
            const double c = kd[lists[i].back().index];
            if (c > 0) return static_cast<T>(a / c);
        }
        return a > 0 ? std::numeric_limits<T>::infinity() : T(1);
    });
    return OutlierResult<T>::make(std::move(scores), "kNNDensityDiff");
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(k_nearest_neighbors_distance_deviation, uint64_t)
