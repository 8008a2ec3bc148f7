// Simplified LOF: the density of a point is the inverse of its mean
// distance to its neighbours, without reachability distances.
#include <limits>

#include "outlier/density_ratio.hpp"
#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> simplified_lof(const DetectorInput<T>& in, uint64_t k) {
    return neighbourhood_scores(in, k, T(1), "SimplifiedLOF", [&](const Neighbourhoods<T>& lists, uint64_t) {
        const std::vector<T> density = point_pass<T>(lists.size(), [&](size_t p) {
            const NeighbourList<T>& list = lists[p];
            if (list.empty()) return std::numeric_limits<T>::infinity();
            T sum = T(-0.0);
            for (const auto& nb : list) sum += nb.distance;
            return sum > 0 ? static_cast<T>(list.size()) / sum : std::numeric_limits<T>::infinity();
        });
        return density_ratio_scores(lists, density);
    });
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(simplified_lof, uint64_t)
