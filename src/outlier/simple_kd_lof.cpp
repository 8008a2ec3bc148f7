// Simple kernel-density LOF: a point's density is the mean kernel value of
// its neighbours, each at the distance over that neighbour's k-distance and
// normalised by the k-distance to the power d; the score is the neighbours'
// mean density over the point's own. h is accepted and not used: every
// bandwidth is the neighbour's k-distance.
#include <cmath>
#include <limits>

#include "outlier/detectors.hpp"
#include "outlier/kernel_density.hpp"

namespace vesk::outlier {

template <class T>
OutlierResult<T> simple_kernel_density_lof(const DetectorInput<T>& in, uint64_t k, double, DensityKernel kernel) {
    const char* label = "KDLOF";
    const size_t n = in.n();
    const uint64_t kc = clamp_k(k, n);
    if (kc == 0) return constant_result<T>(n, T(1), label);
    const Neighbourhoods<T> lists = knn_lists(in, kc);
    std::vector<double> kd(n);
    for (size_t p = 0; p < n; ++p) kd[p] = static_cast<double>(k_distance(lists[p]));
    const double dims = static_cast<double>(in.d());
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> dens = kernel_densities(lists, [&](const IndexedNeighbor<T>& nb) -> std::optional<double> {
        const double w = kd[nb.index];
        if (w <= 0) return std::nullopt;
        return density_kernel_value(kernel, static_cast<double>(nb.distance) / w) / std::pow(w, dims);
    });
    return OutlierResult<T>::make(point_pass<T>(n,
                                                [&](size_t p) {
                                                    const double mean = neighbour_mean(lists[p], dens);
                                                    if (!(dens[p] > 0)) return T(1);
                                                    if (dens[p] == inf) return std::isinf(mean) ? T(1) : T(0);
                                                    const double s = mean / dens[p];
                                                    return static_cast<T>(s >= 0 ? s : 0.0);
                                                }),
                                  label);
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(simple_kernel_density_lof, uint64_t, double, vesk::outlier::DensityKernel)
