// Local intrinsic dimensionality and the detectors built on IDs and on
// stochastic outlier selection, as rows of the outlier frame's table
// (outlier_entry.hpp). An estimator name is judged after the distance name
// and before the index check.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "binding/error.hpp"
#include "distance_arg.hpp"
#include "intrinsicdimensionality/detectors.hpp"
#include "intrinsicdimensionality/estimator.hpp"
#include "outlier_entry.hpp"

namespace vesk::py {

// None (or a left-out argument) is agg_hill; otherwise the str lowered as
// distance names are, matched exactly against the accepted spellings.
intrinsic_dimensionality::IdEstimator parse_id_estimator(PyObject* name) {
    if (!name) return intrinsic_dimensionality::default_id_estimator;
    const std::string lowered = lowered_name(name);
    if (auto e = intrinsic_dimensionality::id_estimator_from_lowered(lowered)) return *e;
    throw PyError(PyExc_ValueError, "unknown ID estimator '" + lowered + "', valid values are: " +
                                        std::string(intrinsic_dimensionality::id_estimator_names));
}

}  // namespace vesk::py

namespace vesk::py::outlier_parameter {

// The optional estimator name: None or left out is agg_hill. Converted as a
// str in signature order; looked up only when the run's arguments are taken,
// which comes after every other name has been resolved.
struct EstimatorName {
    template <class T>
    struct State {
        PyObject* name = nullptr;

        static State convert(const Args& a, size_t i) {
            if (!a.given(i)) return {nullptr};
            a.convert(i, to_str);
            return {a[i]};
        }
        void resolve() {}
        void apply(outlier::DetectorInput<T>&) const {}
        std::tuple<intrinsic_dimensionality::IdEstimator> job_args() const { return {parse_id_estimator(name)}; }
    };
};

}  // namespace vesk::py::outlier_parameter

using namespace vesk::py::outlier_parameter;

namespace {

constexpr auto searched_with_rows = [](size_t n, auto...) { return n >= 1; };
// Searched unless k' = min(k, n - 1) is 0.
constexpr auto searched_with_neighbours = [](size_t n, uint64_t k, auto...) {
    return vesk::outlier::clamp_k(k, n) > 0;
};

}  // namespace

VESK_OUTLIER_FUNCTION(local_intrinsic_dimensionality, local_intrinsic_dimensionality, searched_with_rows, Count,
                      EstimatorName, DistanceName, Index)
VESK_OUTLIER_FUNCTION(intrinsic_dimensionality_outlier_score, intrinsic_dimensionality_outlier_score,
                      searched_with_rows, Count, Count, EstimatorName, DistanceName, Index)
VESK_OUTLIER_FUNCTION(stochastic_outlier_selection, stochastic_outlier_selection, searched_with_rows, Real,
                      DistanceName, Index)
VESK_OUTLIER_FUNCTION(k_nearest_neighbors_sos, k_nearest_neighbors_sos, searched_with_neighbours, Count,
                      DistanceName, Index)
VESK_OUTLIER_FUNCTION(intrinsic_stochastic_outlier_selection, intrinsic_stochastic_outlier_selection,
                      searched_with_neighbours, Count, EstimatorName, DistanceName, Index)
