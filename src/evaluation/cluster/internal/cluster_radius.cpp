// The radius of each group (the largest distance of a member to the
// group's mean), averaged over the points and over the groups.
#include <algorithm>

#include "evaluation/cluster/internal/measures.hpp"

namespace vesk::eval {

RadiusStats cluster_radius_stats(const Rows& rows, const Grouping& grouping, NoiseHandling handling) {
    const size_t n = rows.rows, d = rows.cols;
    double total = 0.0, weighted_sum = 0.0;
    size_t used = 0;
    for (const LabelGroup& g : grouping.groups) {
        if (handling == NoiseHandling::Ignore && centroid_less(g)) continue;
        const std::vector<double> c = cluster_centroid(rows, g.members);
        double radius = 0.0;
        for (size_t x : g.members) radius = max_num(radius, dist(rows.row(x), c.data(), d));
        total += radius;
        weighted_sum += radius * static_cast<double>(g.members.size());
        ++used;
    }
    RadiusStats out;
    out.weighted = weighted_sum / static_cast<double>(std::max<size_t>(n, 1));
    out.unweighted = used == 0 ? 0.0 : total / static_cast<double>(used);
    return out;
}

}  // namespace vesk::eval
