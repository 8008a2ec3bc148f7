// The density detectors, rows of the detector table (outlier_entry.hpp):
// KDEOS, LDF, KDLOF, the influenced outlierness and the dynamic-window
// outlier factor.
#include <cstddef>
#include <cstdint>

#include "outlier/detectors.hpp"
#include "outlier_entry.hpp"
#include "outlier_options.hpp"

using namespace vesk::py::outlier_parameter;

namespace {

// Here clamp_k gives k' = min(k, n - 1), and any parameters after k are ignored. For example, n =
// 1 gives k' = 0 and no search; n = 5 with k = 0 also gives none; n = 5 with k = 3 searches.
constexpr auto searched_with_neighbours = [](size_t n, uint64_t k, auto...) {
    return vesk::outlier::clamp_k(k, n) > 0;
};

}  // namespace

// KDEOS checks its index whenever there is at least one row, whatever its counts. The two RealOr
// parameters default to 0.0 and 1.0 when left out.
VESK_OUTLIER_FUNCTION(kdeos, kdeos, [](size_t n, auto...) { return n >= 1; }, Count, Count, DensityKernelName,
                      RealOr<0.0>, RealOr<1.0>, OptionalCount, DistanceName, Index)
VESK_OUTLIER_FUNCTION(local_density_factor, local_density_factor, searched_with_neighbours, Count, Real, Real,
                      DensityKernelName, DistanceName, Index)
VESK_OUTLIER_FUNCTION(simple_kernel_density_lof, simple_kernel_density_lof, searched_with_neighbours, Count, Real,
                      DensityKernelName, DistanceName, Index)
VESK_OUTLIER_FUNCTION(influence_outlier, influence_outlier, [](size_t n, auto...) { return n >= 1; }, Count, Real,
                      DistanceName, Index)
VESK_OUTLIER_FUNCTION(dynamic_window_outlier_factor, dynamic_window_outlier_factor,
                      [](size_t n, auto...) { return n >= 1; }, Count, Real, DistanceName, Index)
