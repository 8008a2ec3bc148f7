// ODIN: a point's in-degree in the kNN graph, over k. Few points choosing a
// point as their neighbour mark it as an outlier, so low scores come first.
#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> outlier_detection_independence_neighbor(const DetectorInput<T>& in, uint64_t k) {
    require(k > 0, "k must be greater than 0");
    const size_t n = in.n();
    OutlierResult<T> result;
    if (n < 2) {
        result = constant_result<T>(n, T(0), "ODIN");
    } else {
        const uint64_t kc = clamp_k(k, n);
        const Neighbourhoods<T> lists = knn_lists(in, kc);
        std::vector<uint64_t> in_degree(n, 0);
        for (size_t p = 0; p < n; ++p)
            for (const auto& nb : lists[p]) ++in_degree[nb.index];
        const double r = 1.0 / static_cast<double>(kc);
        std::vector<T> scores(n);
        for (size_t j = 0; j < n; ++j) scores[j] = static_cast<T>(static_cast<double>(in_degree[j]) * r);
        result = OutlierResult<T>::make(std::move(scores), "ODIN");
    }
    result.ascending = true;
    return result;
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(outlier_detection_independence_neighbor, uint64_t)
