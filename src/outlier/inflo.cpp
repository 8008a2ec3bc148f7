// INFLO: the mean density (1 / k-distance) of a point's influence space, its
// k nearest neighbours together with its reverse neighbours, over the
// point's own density. A point whose neighbours mostly have it among theirs
// (at least m (k' + 1) counting itself) is pruned and scores 1.
#include <algorithm>
#include <cmath>
#include <limits>

#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> influence_outlier(const DetectorInput<T>& in, uint64_t k, double m) {
    const char* label = "INFLO";
    const size_t n = in.n();
    if (n == 0) {
        OutlierResult<T> empty = OutlierResult<T>::make({}, label);
        empty.baseline = 1;
        return empty;
    }
    const uint64_t kc = clamp_k(k, n);
    const Neighbourhoods<T> lists = knn_lists(in, kc);
    const std::vector<std::vector<uint64_t>> reverse = reverse_lists(lists);
    std::vector<double> kd(n);
    for (size_t p = 0; p < n; ++p) kd[p] = static_cast<double>(k_distance(lists[p]));
    const double threshold = m * static_cast<double>(kc + 1);
    const double inf = std::numeric_limits<double>::infinity();

    return OutlierResult<T>::make(point_pass<T>(n, [&](size_t p) {
        const NeighbourList<T>& list = lists[p];
        const std::vector<uint64_t>& rev = reverse[p];
        // The influence space in ascending point number, each point once.
        std::vector<uint64_t> space;
        space.reserve(list.size() + rev.size());
        for (const auto& nb : list) space.push_back(nb.index);
        std::sort(space.begin(), space.end());
        size_t mutual = 0;
        for (uint64_t q : space) mutual += std::binary_search(rev.begin(), rev.end(), q);
        if (!list.empty() && threshold <= static_cast<double>(mutual + 1)) return T(1);
        const size_t own = space.size();
        space.insert(space.end(), rev.begin(), rev.end());
        std::inplace_merge(space.begin(), space.begin() + static_cast<std::ptrdiff_t>(own), space.end());
        space.erase(std::unique(space.begin(), space.end()), space.end());

        double h = 0;
        uint64_t count = 0;
        for (uint64_t o : space) {
            if (o == p) continue;
            ++count;
            h = kd[o] > 0 && kd[o] < inf ? h + 1.0 / kd[o] : inf;
        }
        if (!(kd[p] > 0 && kd[p] < inf)) return T(1);
        const double q = h * kd[p];
        if (q == 0 || std::isnan(q)) return T(1);
        return static_cast<T>(q / static_cast<double>(count));
    }), label);
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(influence_outlier, uint64_t, double)
