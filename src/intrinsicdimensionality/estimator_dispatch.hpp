// with_id_estimator: one switch that turns the runtime choice into a
// compile-time constant.
#pragma once

#include <type_traits>
#include <utility>

namespace vesk::intrinsic_dimensionality {

// Carries the estimator as a type, so a generic lambda reads it back with decltype(e)::value as a
// compile-time constant.
template <IdEstimator E>
using IdEstimatorConstant = std::integral_constant<IdEstimator, E>;

// Each case instantiates f once. Because the return type is deduced, f must return the same type
// for every estimator.
template <class F>
decltype(auto) with_id_estimator(IdEstimator e, F&& f) {
    using enum IdEstimator;
    switch (e) {
        case hill: return f(IdEstimatorConstant<hill>{});
        case agg_hill: return f(IdEstimatorConstant<agg_hill>{});
        case mom: return f(IdEstimatorConstant<mom>{});
        case lmoments: return f(IdEstimatorConstant<lmoments>{});
        case pwm: return f(IdEstimatorConstant<pwm>{});
        case pwm2: return f(IdEstimatorConstant<pwm2>{});
        case rv: return f(IdEstimatorConstant<rv>{});
        case ged: return f(IdEstimatorConstant<ged>{});
        case tightlid: return f(IdEstimatorConstant<tightlid>{});
        case alid: return f(IdEstimatorConstant<alid>{});
        case zipf: return f(IdEstimatorConstant<zipf>{});
        case rabid: return f(IdEstimatorConstant<rabid>{});
        // abid breaks out instead of returning, so the return after the switch covers it. An enum
        // value outside the listed ones also reaches that return.
        case abid: break;
    }
    return f(IdEstimatorConstant<abid>{});
}

}  // namespace vesk::intrinsic_dimensionality
