/*
 * Maps a lower-cased estimator spelling to its IdEstimator through a fixed table of 23 pairs
 * searched in order. Most estimators have two spellings; alid, rabid and abid have one each.
 */
#include "intrinsicdimensionality/estimator.hpp"

#include <array>
#include <utility>

namespace vesk::intrinsic_dimensionality {

std::optional<IdEstimator> id_estimator_from_lowered(std::string_view lowered) {
    using enum IdEstimator;
    static constexpr std::array<std::pair<std::string_view, IdEstimator>, 23> spellings{{
        {"hill", hill},
        {"hill_id", hill},
        {"agg_hill", agg_hill},
        {"aggregated_hill", agg_hill},
        {"mom", mom},
        {"method_of_moments", mom},
        {"lmoments", lmoments},
        {"lmoments_estimator", lmoments},
        {"pwm", pwm},
        {"probability_weighted_moments", pwm},
        {"pwm2", pwm2},
        {"probability_weighted_moments_2", pwm2},
        {"rv", rv},
        {"regularly_varying", rv},
        {"ged", ged},
        {"generalized_expansion_dimension", ged},
        {"tightlid", tightlid},
        {"tight_lid", tightlid},
        {"alid", alid},
        {"zipf", zipf},
        {"zipf_id", zipf},
        {"rabid", rabid},
        {"abid", abid},
    }};
    // The comparison is exact, so the text must be lower-cased first: "Hill" matches nothing.
    for (const auto& [name, e] : spellings)
        if (name == lowered) return e;
    // Any spelling not in the table yields no estimator.
    return std::nullopt;
}

}  // namespace vesk::intrinsic_dimensionality
