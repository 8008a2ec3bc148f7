// The outlier detector functions, one row per family: the Python name, the
// detector run, when a call searches its index, and the parameters after
// `data` in signature order. The body is outlier_entry (outlier_entry.hpp).
#include <cstddef>
#include <cstdint>

#include "outlier/detectors.hpp"
#include "outlier_entry.hpp"

using namespace vesk::py::outlier_parameter;

namespace {

// k = 0 fails before any search; otherwise every row is searched (with
// one row, or from two rows on).
constexpr auto searched_when_k_and_rows = [](size_t n, uint64_t k, auto...) { return k > 0 && n >= 1; };
constexpr auto searched_above_one_row = [](size_t n, uint64_t k, auto...) { return k > 0 && n >= 2; };
// Searched unless k' = min(k, n - 1) is 0.
constexpr auto searched_with_neighbours = [](size_t n, uint64_t k) { return vesk::outlier::clamp_k(k, n) > 0; };

}  // namespace

VESK_OUTLIER_FUNCTION(zero, zero, nullptr)
VESK_OUTLIER_FUNCTION(random, random_scores, nullptr, Seed)
VESK_OUTLIER_FUNCTION(distance_from_center, distance_from_center, nullptr, DistanceName)
VESK_OUTLIER_FUNCTION(distance_from_origin, distance_from_origin, nullptr, DistanceName)

VESK_OUTLIER_FUNCTION(k_nearest_neighbors_outlier, k_nearest_neighbors_outlier, searched_when_k_and_rows, Count,
                      DistanceName, Index)
VESK_OUTLIER_FUNCTION(weighted_knn, weighted_knn, searched_when_k_and_rows, Count, DistanceName, Index)
VESK_OUTLIER_FUNCTION(k_nearest_neighbors_distance_deviation, k_nearest_neighbors_distance_deviation,
                      [](size_t n, uint64_t) { return n >= 1; }, Count, DistanceName, Index)
VESK_OUTLIER_FUNCTION(outlier_detection_independence_neighbor, outlier_detection_independence_neighbor,
                      searched_above_one_row, Count, DistanceName, Index)

VESK_OUTLIER_FUNCTION(local_outlier_factor, local_outlier_factor, searched_above_one_row, Count, DistanceName, Index)
VESK_OUTLIER_FUNCTION(simplified_lof, simplified_lof, searched_with_neighbours, Count, DistanceName, Index)
VESK_OUTLIER_FUNCTION(connectivity_outlier_factor, connectivity_outlier_factor, searched_with_neighbours, Count,
                      DistanceName, Index)
VESK_OUTLIER_FUNCTION(local_density_outlier_factor, local_density_outlier_factor, searched_with_neighbours, Count,
                      DistanceName, Index)
VESK_OUTLIER_FUNCTION(local_isolation_coefficient, local_isolation_coefficient, searched_with_neighbours, Count,
                      DistanceName, Index)
VESK_OUTLIER_FUNCTION(variance_of_volume, variance_of_volume, searched_with_neighbours, Count, DistanceName, Index)
VESK_OUTLIER_FUNCTION(flexible_lof, flexible_lof,
                      [](size_t n, uint64_t krefer, uint64_t kreach) {
                          return vesk::outlier::clamp_k(krefer, n) > 0 || vesk::outlier::clamp_k(kreach, n) > 0;
                      },
                      Count, Count, DistanceName, Index)
VESK_OUTLIER_FUNCTION(local_outlier_probabilities, local_outlier_probabilities, searched_above_one_row, Count, Real,
                      DistanceName, Index)
