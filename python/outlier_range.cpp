// The range-count detectors, rows of the detector table (outlier_entry.hpp):
// the DB outlier score and detection, LOCI and aLOCI (which has no index).
#include <cstddef>
#include <cstdint>

#include "outlier/detectors.hpp"
#include "outlier_entry.hpp"

using namespace vesk::py::outlier_parameter;

namespace {

constexpr auto searched_with_rows = [](size_t n, auto...) { return n >= 1; };

}  // namespace

VESK_OUTLIER_FUNCTION_USING(range, db_outlier_score, db_outlier_score, searched_with_rows, Element, DistanceName,
                            Index)
VESK_OUTLIER_FUNCTION_USING(range, db_outlier_detection, db_outlier_detection, searched_with_rows, Element, Real,
                            DistanceName, Index)
VESK_OUTLIER_FUNCTION_USING(range, local_correlation_integral, local_correlation_integral, searched_with_rows,
                            Element, Count, Element, DistanceName, Index)
VESK_OUTLIER_FUNCTION(approximate_local_correlation_integral, approximate_local_correlation_integral, nullptr, Count,
                      Count, Count, Seed, DistanceName)
