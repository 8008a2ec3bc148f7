// The angle-based detectors, rows of the detector table (outlier_entry.hpp):
// ABOD, FastABOD and both forms of LB-ABOD. Only FastABOD searches; the
// others check the distance name and never use the metric.
#include <cstddef>
#include <cstdint>

#include "outlier/detectors.hpp"
#include "outlier_entry.hpp"
#include "outlier_options.hpp"

using namespace vesk::py::outlier_parameter;

VESK_OUTLIER_FUNCTION(angle_based_outlier_detection, angle_based_outlier_detection, nullptr, AbodKernelName,
                      DistanceName)
VESK_OUTLIER_FUNCTION(fast_angle_based_outlier_detection, fast_angle_based_outlier_detection,
                      [](size_t n, uint64_t k, auto...) { return vesk::outlier::clamp_k(k, n) >= 2; }, Count,
                      AbodKernelName, DistanceName, Index)
VESK_OUTLIER_FUNCTION(lb_abod, lb_abod, nullptr, Count, Count, DistanceName)
VESK_OUTLIER_FUNCTION(lb_abod_kernel, lb_abod_kernel, nullptr, Count, Count, AbodKernelName, DistanceName)
