// The detector runs: each turns the rows of a DetectorInput into one score
// per row, or fails with an error text (ComputeError, "interrupted" once the
// call is cancelled). A broken assertion on an argument ("k must be greater
// than 0") is an InternalFault.
#pragma once

#include <cstdint>
#include <optional>

#include "outlier/abod_kernel.hpp"
#include "outlier/density_kernel.hpp"
#include "outlier/frame.hpp"
#include "outlier/result.hpp"

namespace vesk::outlier {

// Baselines (baseline.cpp).
template <class T> OutlierResult<T> zero(const DetectorInput<T>& in);
template <class T> OutlierResult<T> random_scores(const DetectorInput<T>& in, std::optional<uint64_t> seed);
template <class T> OutlierResult<T> distance_from_center(const DetectorInput<T>& in);
template <class T> OutlierResult<T> distance_from_origin(const DetectorInput<T>& in);

// kNN distances (knn.cpp, weighted_knn.cpp, knndd.cpp) and ODIN (odin.cpp).
template <class T> OutlierResult<T> k_nearest_neighbors_outlier(const DetectorInput<T>& in, uint64_t k);
template <class T> OutlierResult<T> weighted_knn(const DetectorInput<T>& in, uint64_t k);
template <class T> OutlierResult<T> k_nearest_neighbors_distance_deviation(const DetectorInput<T>& in, uint64_t k);
template <class T> OutlierResult<T> outlier_detection_independence_neighbor(const DetectorInput<T>& in, uint64_t k);

// The LOF family.
template <class T> OutlierResult<T> local_outlier_factor(const DetectorInput<T>& in, uint64_t k);
template <class T> OutlierResult<T> simplified_lof(const DetectorInput<T>& in, uint64_t k);
template <class T> OutlierResult<T> flexible_lof(const DetectorInput<T>& in, uint64_t krefer, uint64_t kreach);
template <class T> OutlierResult<T> connectivity_outlier_factor(const DetectorInput<T>& in, uint64_t k);
template <class T> OutlierResult<T> local_density_outlier_factor(const DetectorInput<T>& in, uint64_t k);
template <class T> OutlierResult<T> local_isolation_coefficient(const DetectorInput<T>& in, uint64_t k);
template <class T> OutlierResult<T> variance_of_volume(const DetectorInput<T>& in, uint64_t k);
template <class T> OutlierResult<T> local_outlier_probabilities(const DetectorInput<T>& in, uint64_t k, double m);

// Range counts (db_outlier.cpp).
template <class T> OutlierResult<T> db_outlier_score(const DetectorInput<T>& in, T d);
template <class T> OutlierResult<T> db_outlier_detection(const DetectorInput<T>& in, T d, double p);

// Correlation integrals (loci.cpp, aloci.cpp).
template <class T>
OutlierResult<T> local_correlation_integral(const DetectorInput<T>& in, T rmax, uint64_t nmin, T alpha);
template <class T>
OutlierResult<T> approximate_local_correlation_integral(const DetectorInput<T>& in, uint64_t nmin, uint64_t alpha,
                                                        uint64_t g, std::optional<uint64_t> seed);

// Kernel densities (kdeos.cpp, ldf.cpp, simple_kd_lof.cpp) and INFLO (inflo.cpp).
template <class T>
OutlierResult<T> kdeos(const DetectorInput<T>& in, uint64_t kmin, uint64_t kmax, DensityKernel kernel,
                       double min_bandwidth, double scale, std::optional<uint64_t> idim);
template <class T>
OutlierResult<T> local_density_factor(const DetectorInput<T>& in, uint64_t k, double h, double c, DensityKernel kernel);
template <class T>
OutlierResult<T> simple_kernel_density_lof(const DetectorInput<T>& in, uint64_t k, double h, DensityKernel kernel);
template <class T> OutlierResult<T> influence_outlier(const DetectorInput<T>& in, uint64_t k, double m);
template <class T>
OutlierResult<T> dynamic_window_outlier_factor(const DetectorInput<T>& in, uint64_t k, double delta);

// Angle-based factors (abod.cpp, fast_abod.cpp, lbabod.cpp).
template <class T> OutlierResult<T> angle_based_outlier_detection(const DetectorInput<T>& in, AbodKernel<T> kernel);
template <class T>
OutlierResult<T> fast_angle_based_outlier_detection(const DetectorInput<T>& in, uint64_t k, AbodKernel<T> kernel);
template <class T> OutlierResult<T> lb_abod(const DetectorInput<T>& in, uint64_t k, uint64_t l);
template <class T>
OutlierResult<T> lb_abod_kernel(const DetectorInput<T>& in, uint64_t k, uint64_t l, AbodKernel<T> kernel);

// Subspaces (sod.cpp, cop.cpp).
template <class T> OutlierResult<T> subspace_outlier_degree(const DetectorInput<T>& in, uint64_t k, double alpha);
template <class T>
OutlierResult<T> correlation_outlier_probabilities(const DetectorInput<T>& in, uint64_t k, double expect, uint8_t dist);

}  // namespace vesk::outlier

// Explicit instantiation of a detector for both element types.
#define VESK_OUTLIER_DETECTOR(name, ...)                                                        \
    template vesk::outlier::OutlierResult<float> vesk::outlier::name<float>(                    \
        const vesk::outlier::DetectorInput<float>& __VA_OPT__(, ) __VA_ARGS__);                 \
    template vesk::outlier::OutlierResult<double> vesk::outlier::name<double>(                  \
        const vesk::outlier::DetectorInput<double>& __VA_OPT__(, ) __VA_ARGS__);
