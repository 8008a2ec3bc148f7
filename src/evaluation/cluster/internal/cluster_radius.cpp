// The radius of each group (the largest distance of a member to the
// group's mean), averaged over the points and over the groups.
#include <algorithm>

#include "api/pool.hpp"
#include "evaluation/cluster/internal/measures.hpp"

namespace vesk::eval {

RadiusStats cluster_radius_stats(const Rows& rows, const Grouping& grouping, NoiseHandling handling) {
    const size_t n = rows.rows, d = rows.cols;
    const std::vector<LabelGroup>& groups = grouping.groups;
    auto used = [&](const LabelGroup& g) { return handling != NoiseHandling::Ignore || !centroid_less(g); };
    // The radii on the pool (a maximum does not depend on the order), added
    // up in group order.
    std::vector<double> radius(groups.size(), 0.0);
    parallel_for_each(groups.size(), [&](size_t g) {
        if (!used(groups[g])) return;
        const std::vector<double> c = cluster_centroid(rows, groups[g].members);
        for (size_t x : groups[g].members) radius[g] = max_num(radius[g], dist(rows.row(x), c.data(), d));
    });
    double total = 0.0, weighted_sum = 0.0;
    size_t used_count = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (!used(groups[g])) continue;
        total += radius[g];
        weighted_sum += radius[g] * static_cast<double>(groups[g].members.size());
        ++used_count;
    }
    RadiusStats out;
    out.weighted = weighted_sum / static_cast<double>(std::max<size_t>(n, 1));
    out.unweighted = used_count == 0 ? 0.0 : total / static_cast<double>(used_count);
    return out;
}

}  // namespace vesk::eval
