// ABOD: the angle-based outlier factor of every row over all other rows.
#include <numeric>

#include "outlier/abof.hpp"
#include "outlier/detectors.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> angle_based_outlier_detection(const DetectorInput<T>& in, AbodKernel<T> kernel) {
    const size_t n = in.n();
    const std::vector<T> self_value = kernel_self_values(in, kernel);
    std::vector<uint64_t> all(n);
    std::iota(all.begin(), all.end(), uint64_t{0});
    // The row itself is in the list and skipped by the factor.
    return angle_based_result(point_pass<T>(n,
                                            [&](size_t i) {
                                                return angle_based_outlier_factor(in, i, std::span(all), kernel,
                                                                                  self_value);
                                            },
                                            1),
                              "ABOD");
}

template OutlierResult<float> angle_based_outlier_detection(const DetectorInput<float>&, AbodKernel<float>);
template OutlierResult<double> angle_based_outlier_detection(const DetectorInput<double>&, AbodKernel<double>);

}  // namespace vesk::outlier
