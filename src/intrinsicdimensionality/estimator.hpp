// The intrinsic-dimensionality estimators, chosen by name, and the one
// per-point operation they share: the ID at data point i from the index's
// neighbours of i, asked for m of them (the point itself included).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::intrinsic_dimensionality {

// In the order the error message lists them.
enum class IdEstimator { hill, agg_hill, mom, lmoments, pwm, pwm2, rv, ged, tightlid, alid, zipf, rabid, abid };

inline constexpr IdEstimator default_id_estimator = IdEstimator::agg_hill;

inline constexpr std::string_view id_estimator_names =
    "hill, agg_hill, mom, lmoments, pwm, pwm2, rv, ged, tightlid, alid, zipf, rabid, abid";

// The estimator of an already lower-cased spelling, none for an unknown one.
std::optional<IdEstimator> id_estimator_from_lowered(std::string_view lowered);

// Calls f(std::integral_constant<IdEstimator, e>{}) for the runtime value e,
// so that every per-point loop is compiled once per estimator.
template <class F>
decltype(auto) with_id_estimator(IdEstimator e, F&& f);

}  // namespace vesk::intrinsic_dimensionality

#include "intrinsicdimensionality/estimator_dispatch.hpp"
