// The local outlier factor: how much lower a point's local reachability
// density is than its neighbours'.
#include <cmath>
#include <limits>

#include "outlier/density_ratio.hpp"
#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> local_outlier_factor(const DetectorInput<T>& in, uint64_t k) {
    require(k > 0, "k must be greater than 0");
    const size_t n = in.n();
    if (n <= 1) {
        OutlierResult<T> trivial = constant_result<T>(n, T(1), "LOF");
        trivial.baseline = 1;
        return trivial;
    }
    const Neighbourhoods<T> lists = knn_lists(in, clamp_k(k, n));
    const std::vector<T> kd = k_distances(lists);
    // Reachability of p from o: max(kd(o), d(p, o)), a NaN operand yielding
    // the other one.
    const std::vector<T> lrd = point_pass<T>(n, [&](size_t p) {
        const NeighbourList<T>& list = lists[p];
        if (list.empty()) return std::numeric_limits<T>::infinity();
        T sum = T(-0.0);
        for (const auto& nb : list) sum += std::fmax(kd[nb.index], nb.distance);
        return sum > 0 ? static_cast<T>(list.size()) / sum : std::numeric_limits<T>::infinity();
    });
    return OutlierResult<T>::make(density_ratio_scores(lists, lrd), "LOF");
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(local_outlier_factor, uint64_t)
