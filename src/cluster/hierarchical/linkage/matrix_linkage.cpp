/*
 * Maps a lower-cased linkage name to its MatrixLinkage by a linear search of a fixed table of
 * spellings, in which several spellings can name one linkage.
 */
#include "cluster/hierarchical/linkage/matrix_linkage.hpp"

namespace vesk::hierarchical {

std::optional<MatrixLinkage> find_matrix_linkage(std::string_view name) {
    using L = MatrixLinkage;
    // Fifteen spellings cover the ten linkages: "group_average" is average, "missq" is ward, and
    // each of the three short forms stands for the long name before it. The size 15 counts the
    // entries listed.
    static constexpr LinkageNames<L, 15> names{{
        {"single", L::single},
        {"complete", L::complete},
        {"average", L::average},
        {"group_average", L::average},
        {"weighted_average", L::weighted_average},
        {"centroid", L::centroid},
        {"median", L::median},
        {"ward", L::ward},
        {"missq", L::ward},
        {"minimum_sum_squares", L::minimum_sum_squares},
        {"mnssq", L::minimum_sum_squares},
        {"minimum_variance", L::minimum_variance},
        {"mnvar", L::minimum_variance},
        {"minimum_variance_increase", L::minimum_variance_increase},
        {"mivar", L::minimum_variance_increase},
    }};
    return find_spelling(names, name);
}

}  // namespace vesk::hierarchical
