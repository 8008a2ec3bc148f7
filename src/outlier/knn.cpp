// The kNN outlier score: the distance to the k-th nearest other point.
#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> k_nearest_neighbors_outlier(const DetectorInput<T>& in, uint64_t k) {
    require(k > 0, "k must be greater than 0");
    const Neighbourhoods<T> lists = knn_lists(in, clamp_k(k, in.n()));
    return OutlierResult<T>::make(k_distances(lists), "kNN Outlier Score");
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(k_nearest_neighbors_outlier, uint64_t)
