// LOF with two neighbourhoods, both prefixes of one kNN list: the first
// kreach neighbours give the reachability distances and densities, the
// first krefer neighbours the densities a point is compared with.
#include <algorithm>
#include <limits>

#include "outlier/density_ratio.hpp"
#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> flexible_lof(const DetectorInput<T>& in, uint64_t krefer, uint64_t kreach) {
    const char* label = "FlexibleLOF";
    const size_t n = in.n();
    const uint64_t refer = clamp_k(krefer, n), reach = clamp_k(kreach, n);
    if (std::max(refer, reach) == 0) return constant_result<T>(n, T(1), label);
    const Neighbourhoods<T> lists = knn_lists(in, std::max(refer, reach));
    constexpr T inf = std::numeric_limits<T>::infinity();

    // The kreach-distance of every point (the last distance of a shorter
    // list, +inf for an empty one); not read when kreach' is 0.
    std::vector<T> rd(n, inf);
    if (reach > 0)
        for (size_t j = 0; j < n; ++j) {
            const NeighbourList<T>& list = lists[j];
            if (!list.empty()) rd[j] = list[std::min<size_t>(list.size(), reach) - 1].distance;
        }
    const std::vector<T> lrd = point_pass<T>(n, [&](size_t p) {
        const NeighbourList<T>& list = lists[p];
        if (list.empty() || reach == 0) return inf;
        T sum = T(0), count = T(0);
        const size_t q = std::min<size_t>(list.size(), reach);
        for (size_t j = 0; j < q; ++j) {
            const T d = list[j].distance, r = rd[list[j].index];
            count += T(1);
            sum += r > d ? r : d;
        }
        return sum > 0 ? count / sum : inf;
    });
    return OutlierResult<T>::make(density_ratio_scores(lists, lrd, refer), label);
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(flexible_lof, uint64_t, uint64_t)
