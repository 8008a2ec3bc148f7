// The subspace detectors, rows of the detector table (outlier_entry.hpp):
// the subspace outlier degree and correlation outlier probabilities.
#include <cstddef>
#include <cstdint>

#include "outlier/detectors.hpp"
#include "outlier_entry.hpp"
#include "outlier_options.hpp"

using namespace vesk::py::outlier_parameter;

VESK_OUTLIER_FUNCTION(subspace_outlier_degree, subspace_outlier_degree,
                      [](size_t n, uint64_t k, auto...) { return vesk::outlier::clamp_k(k, n) > 0; }, Count, Real,
                      DistanceName, Index)
VESK_OUTLIER_FUNCTION(correlation_outlier_probabilities, correlation_outlier_probabilities,
                      [](size_t n, uint64_t k, auto...) { return vesk::outlier::clamp_k(k, n) > 0; }, Count, Real,
                      CopDistributionName, DistanceName, Index)
