// The connectivity-based outlier factor: each point grows a chain through
// its neighbours, always joining the neighbour nearest to the chain so far,
// and averages the link lengths with falling weights (the average chaining
// distance); the score compares it with the neighbours' own.
#include <limits>
#include <vector>

#include "outlier/detectors.hpp"

namespace vesk::outlier {

namespace {

template <class T>
T average_chaining_distance(const DetectorInput<T>& in, size_t p, const NeighbourList<T>& list, uint64_t kc) {
    const size_t m = list.size();
    if (m == 0) return T(0);
    // Slot 0 is p, slot j the j-th neighbour; a present slot holds its
    // point's distance to the chain so far.
    std::vector<size_t> member(m + 1);
    std::vector<T> to_chain(m + 1);
    std::vector<bool> present(m + 1, true);
    member[0] = p;
    present[0] = false;
    for (size_t j = 1; j <= m; ++j) {
        member[j] = static_cast<size_t>(list[j - 1].index);
        to_chain[j] = in.distance(p, member[j]);
    }
    T sum = T(0);
    for (uint64_t c = kc; c >= 1; --c) {
        // The earliest slot with the smallest distance; +inf and NaN never
        // join. A step that finds none still spends its weight.
        T best = std::numeric_limits<T>::infinity();
        size_t chosen = m + 1;
        for (size_t i = 0; i <= m; ++i)
            if (present[i] && to_chain[i] < best) {
                best = to_chain[i];
                chosen = i;
            }
        if (chosen > m) continue;
        present[chosen] = false;
        sum += best * static_cast<T>(c);
        for (size_t i = 0; i <= m; ++i)
            if (present[i]) {
                const T e = in.distance(member[chosen], member[i]);
                if (e < to_chain[i]) to_chain[i] = e;
            }
    }
    const T total_weight = (static_cast<T>(kc + 1) / T(2)) * static_cast<T>(kc);
    return total_weight > 0 ? sum / total_weight : T(0);
}

}  // namespace

template <class T>
OutlierResult<T> connectivity_outlier_factor(const DetectorInput<T>& in, uint64_t k) {
    OutlierResult<T> result = neighbourhood_scores(in, k, T(1), "COF", [&](const Neighbourhoods<T>& lists, uint64_t kc) {
        const std::vector<T> acd =
            point_pass<T>(lists.size(), [&](size_t p) { return average_chaining_distance(in, p, lists[p], kc); });
        const T factor = static_cast<T>(kc + 1);  // k' + 1, not k'
        return point_pass<T>(lists.size(), [&](size_t p) {
            if (lists[p].empty()) return T(1);
            T sum = T(-0.0);
            for (const auto& nb : lists[p]) sum += acd[nb.index];
            if (sum > 0) return (acd[p] * factor) / sum;
            return acd[p] > 0 ? std::numeric_limits<T>::infinity() : T(1);
        });
    });
    result.baseline = 1;
    return result;
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(connectivity_outlier_factor, uint64_t)
