// FastABOD: the angle-based outlier factor of every row over its k' nearest
// neighbours only, nearest pairs first.
#include <limits>

#include "outlier/abof.hpp"
#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> fast_angle_based_outlier_detection(const DetectorInput<T>& in, uint64_t k, AbodKernel<T> kernel) {
    const char* label = "FastABOD";
    const size_t n = in.n();
    const uint64_t kc = clamp_k(k, n);
    // Fewer than two neighbours leave no pair of them. Every row then scores +inf, as when n = 2
    // clamps any k to 1.
    if (kc < 2) return angle_based_result(std::vector<T>(n, std::numeric_limits<T>::infinity()), label);
    const Neighbourhoods<T> lists = knn_lists(in, kc);
    // The kernel's self values are computed once for all rows and shared by every per-row call.
    const std::vector<T> self_value = kernel_self_values(in, kernel);
    // This is a plain point pass, so cancellation ends it with "interrupted" rather than a partial
    // result.
    return angle_based_result(point_pass<T>(n,
                                            [&](size_t i) {
                                                std::vector<uint64_t> candidates;
                                                candidates.reserve(lists[i].size());
                                                // The candidates are the neighbour indices in the
                                                // list's order, nearest first, so the factor looks
                                                // only at those k' rows and not at all n.
                                                for (const auto& nb : lists[i]) candidates.push_back(nb.index);
                                                return angle_based_outlier_factor(in, i, std::span(candidates),
                                                                                  kernel, self_value);
                                            }),
                              label);
}

// These explicit instantiations for float and double are the two element types this file compiles.
template OutlierResult<float> fast_angle_based_outlier_detection(const DetectorInput<float>&, uint64_t,
                                                                 AbodKernel<float>);
template OutlierResult<double> fast_angle_based_outlier_detection(const DetectorInput<double>&, uint64_t,
                                                                  AbodKernel<double>);

}  // namespace vesk::outlier
