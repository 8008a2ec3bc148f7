// The weighted kNN score: the sum of the distances to the k nearest other
// points, nearest first.
#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> weighted_knn(const DetectorInput<T>& in, uint64_t k) {
    require(k > 0, "k must be greater than 0");
    const Neighbourhoods<T> lists = knn_lists(in, clamp_k(k, in.n()));
    return OutlierResult<T>::make(point_pass<T>(lists.size(),
                                                [&](size_t i) {
                                                    T sum = T(-0.0);  // an empty list sums to -0.0
                                                    for (const auto& nb : lists[i]) sum += nb.distance;
                                                    return sum;
                                                }),
                                  "WeightedKNN");
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(weighted_knn, uint64_t)
