/*
 * Maps a lower-cased linkage name to its SetLinkage through a fixed table of spellings. An unknown
 * name gives an empty optional, which dispatch_set_linkage hands to validated_linkage.
 */
#include "cluster/hierarchical/set/set_linkage.hpp"

namespace vesk::hierarchical {

std::optional<SetLinkage> find_set_linkage(std::string_view name) {
    using L = SetLinkage;
    // Twelve linkages under nineteen spellings. Seven are second names for a linkage already
    // listed, such as group_average for average and missq for ward.
    static constexpr LinkageNames<L, 19> names{{
        {"single", L::single},
        {"complete", L::complete},
        {"average", L::average},
        {"group_average", L::average},
        {"ward", L::ward},
        {"missq", L::ward},
        {"minimum_sum_squares", L::minimum_sum_squares},
        {"mnssq", L::minimum_sum_squares},
        {"minimum_variance", L::minimum_variance},
        {"mnvar", L::minimum_variance},
        {"minimum_variance_increase", L::minimum_variance_increase},
        {"mivar", L::minimum_variance_increase},
        {"minimax", L::minimax},
        {"hausdorff", L::hausdorff},
        {"medoid", L::medoid},
        {"minimum_sum", L::minimum_sum},
        {"mnsum", L::minimum_sum},
        {"minimum_sum_increase", L::minimum_sum_increase},
        {"misum", L::minimum_sum_increase},
    }};
    return find_spelling(names, name);
}

}  // namespace vesk::hierarchical
