// The internal cluster-validity measures: each scores one clustering of the
// rows, grouped by group_by_label. Every sum runs in a fixed order (members
// ascending, groups in label order), so the results are reproducible bit
// for bit; the measures that use the pool compute each point's value alone
// in that order and add the values up on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "evaluation/cluster/internal/helpers.hpp"

namespace vesk::eval {

struct SilhouetteResult {
    double mean = 0.0;
    double stddev = 0.0;
    std::vector<double> values;  // one per point, 0.0 where not evaluated
};

// Mean distances to the members of each group (silhouette.cpp).
SilhouetteResult silhouette_score(const Rows& rows, const Grouping& grouping, NoiseHandling handling, bool penalize, Poll poll);
// Distances to the group centroids (simplified_silhouette.cpp).
SilhouetteResult simplified_silhouette_score(const Rows& rows, const Grouping& grouping, NoiseHandling handling, bool penalize,
                                             Poll poll);

double davies_bouldin(const Rows& rows, const Grouping& grouping, NoiseHandling handling, double p, Poll poll);
double variance_ratio(const Rows& rows, const Grouping& grouping, NoiseHandling handling, bool penalize);
double pbm(const Rows& rows, const Grouping& grouping, NoiseHandling handling, Poll poll);

struct SquaredErrorStats {
    double mean = 0.0;
    double sum_of_squares = 0.0;
    double rmsd = 0.0;
};
SquaredErrorStats squared_error_stats(const Rows& rows, const Grouping& grouping, NoiseHandling handling);

struct RadiusStats {
    double weighted = 0.0;
    double unweighted = 0.0;
};
RadiusStats cluster_radius_stats(const Rows& rows, const Grouping& grouping, NoiseHandling handling);

double c_index_score(const Rows& rows, const Grouping& grouping, NoiseHandling handling, Poll poll);

struct Concordance {
    double gamma = 0.0;
    double tau = 0.0;
};
Concordance concordance(const Rows& rows, const Grouping& grouping, NoiseHandling handling, Poll poll);

// Groups with Merge and the given noise label.
double dbcv_score(const Rows& rows, std::span<const int64_t> labels, std::optional<int64_t> noise_label, Poll poll);

struct NeighborConsistency {
    double average = 0.0;
    double full = 0.0;
    std::vector<double> per_element_average;
    std::vector<double> per_element_full;
};
NeighborConsistency neighbor_consistency(const Rows& rows, std::span<const int64_t> labels, uint64_t k, Poll poll);

}  // namespace vesk::eval
