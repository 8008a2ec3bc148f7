// Simplified LOF: the density of a point is the inverse of its mean
// distance to its neighbours, without reachability distances.
#include <limits>

#include "outlier/density_ratio.hpp"
#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> simplified_lof(const DetectorInput<T>& in, uint64_t k) {
    const char* label = "SimplifiedLOF";
    const size_t n = in.n();
    const uint64_t kc = clamp_k(k, n);
    if (kc == 0) return constant_result<T>(n, T(1), label);
    const Neighbourhoods<T> lists = knn_lists(in, kc);
    const std::vector<T> density = point_pass<T>(n, [&](size_t p) {
        const NeighbourList<T>& list = lists[p];
        if (list.empty()) return std::numeric_limits<T>::infinity();
        T sum = T(-0.0);
        for (const auto& nb : list) sum += nb.distance;
        return sum > 0 ? static_cast<T>(list.size()) / sum : std::numeric_limits<T>::infinity();
    });
    return OutlierResult<T>::make(density_ratio_scores(lists, density), label);
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(simplified_lof, uint64_t)
