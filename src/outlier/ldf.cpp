// Local density factor: kernel densities over reachability distances with
// the bandwidth h times the neighbour's k-distance; the score is the
// neighbours' mean density over (own density + c times that mean).
#include <cmath>
#include <limits>

#include "outlier/detectors.hpp"
#include "outlier/kernel_density.hpp"

namespace vesk::outlier {

// Clamps k to n, and kc 0 gives every point score 1. Otherwise it builds the kNN lists, the
// k-distances and the kernel densities, then scores each point by the neighbours' mean density
// over (own density plus c times that mean).
template <class T>
OutlierResult<T> local_density_factor(const DetectorInput<T>& in, uint64_t k, double h, double c,
                                      DensityKernel kernel) {
    const char* label = "LDF";
    const size_t n = in.n();
    const uint64_t kc = clamp_k(k, n);
    if (kc == 0) return constant_result<T>(n, T(1), label);
    const Neighbourhoods<T> lists = knn_lists(in, kc);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> kd(n);
    // An empty list gets an infinite k-distance, so any point with it as a neighbour fails the
    // bandwidth test below.
    for (size_t p = 0; p < n; ++p) kd[p] = lists[p].empty() ? inf : static_cast<double>(lists[p].back().distance);
    const double dims = static_cast<double>(in.d());
    const std::vector<double> dens = kernel_densities(lists, [&](const IndexedNeighbor<T>& nb) -> std::optional<double> {
        const double kdo = kd[nb.index];
        // A zero or infinite bandwidth makes the term absent, which sets p's density to +infinity.
        if (!(kdo > 0 && kdo < inf)) return std::nullopt;
        const double reach = std::fmax(kdo, static_cast<double>(nb.distance));
        const double w = kdo * h;
        // Dividing by w to the power d scales each term like a d-dimensional density; e.g. kdo 2
        // and h 0.5 give w 1, so the term is the kernel at reach.
        return density_kernel_value(kernel, reach / w) / std::pow(w, dims);
    });
    return OutlierResult<T>::make(point_pass<T>(n,
                                                [&](size_t p) {
                                                    const double mean = neighbour_mean(lists[p], dens);
                                                    // With an infinite own density or denominator, the
                                                    // score is 1 only when the neighbours' mean is
                                                    // infinite too, otherwise 0.
                                                    const T on_infinite = std::isinf(mean) ? T(1) : T(0);
                                                    if (std::isinf(dens[p])) return on_infinite;
                                                    const double den = dens[p] + mean * c;
                                                    if (std::isinf(den)) return on_infinite;
                                                    if (lists[p].empty()) return den > 0 ? T(1) : T(0);
                                                    // E.g. density 1, mean 2 and c 0.5 give den 2 and
                                                    // score 1.
                                                    return den > 0 ? static_cast<T>(mean / den) : T(0);
                                                }),
                                  label);
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(local_density_factor, uint64_t, double, double, vesk::outlier::DensityKernel)
