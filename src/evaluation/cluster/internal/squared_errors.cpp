// Distances of the points to their group's mean: their mean, the sum of
// their squares and the root mean square, over the points not ignored.
#include <algorithm>
#include <cmath>

#include "api/pool.hpp"
#include "evaluation/cluster/internal/measures.hpp"

namespace vesk::eval {

SquaredErrorStats squared_error_stats(const Rows& rows, const Grouping& grouping, NoiseHandling handling) {
    const size_t n = rows.rows, d = rows.cols;
    if (n == 0) return {};
    const std::vector<LabelGroup>& groups = grouping.groups;
    auto used = [&](const LabelGroup& g) { return handling == NoiseHandling::Merge || !centroid_less(g); };
    // Each used group's member distances to its mean, computed on the pool
    // and added up in group and member order.
    const std::vector<size_t> offset = member_offsets(groups);
    std::vector<double> t(offset.back());
    parallel_for_each(groups.size(), [&](size_t g) {
        if (!used(groups[g])) return;
        const std::vector<double> c = cluster_centroid(rows, groups[g].members);
        for (size_t q = 0; q < groups[g].members.size(); ++q) t[offset[g] + q] = dist(rows.row(groups[g].members[q]), c.data(), d);
    });
    double sum = 0.0, sumsq = 0.0;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (!used(groups[g])) continue;
        for (size_t q = offset[g]; q < offset[g + 1]; ++q) {
            sum += t[q];
            sumsq += t[q] * t[q];
        }
    }
    const double D = static_cast<double>(std::max<size_t>(n - grouping.ignored_count, 1));
    return {sum / D, sumsq, std::sqrt(sumsq / D)};
}

}  // namespace vesk::eval
