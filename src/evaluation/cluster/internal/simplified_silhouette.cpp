// The simplified silhouette: a is the distance of a point to its own
// group's centroid, b the distance to the nearest other centroid (a group
// without one counts through its nearest member, except under Ignore).
//
// The merged noise group of Merge gets no centroid from cluster_centroids;
// its own points are evaluated against the mean of its members, as the
// other measures take it, while the other points still see the group
// through its nearest member.
//
// The points are spread over the pool, each computing its own a, b and s;
// the summary adds the values up in the order of the computed list.
#include <limits>

#include "evaluation/cluster/internal/measures.hpp"
#include "evaluation/cluster/internal/silhouette_summary.hpp"

namespace vesk::eval {

SilhouetteResult simplified_silhouette_score(const Rows& rows, const Grouping& grouping, NoiseHandling handling,
                                             bool penalize, Poll poll) {
    const size_t n = rows.rows, d = rows.cols;
    std::vector<double> values(n, 0.0);
    if (n == 0) return {0.0, 0.0, std::move(values)};
    const std::vector<LabelGroup>& groups = grouping.groups;
    const auto centroids = cluster_centroids(rows, groups);
    // The evaluated points in the order of the computed list, their groups,
    // and the mean each group's own points are measured against.
    std::vector<size_t> point, group_of;
    std::vector<std::vector<double>> own(groups.size());
    size_t centroid_less_members = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (!centroids[g]) centroid_less_members += groups[g].members.size();
        if (groups[g].members.size() < 2) continue;
        own[g] = centroids[g] ? *centroids[g] : cluster_centroid(rows, groups[g].members);
        for (size_t i : groups[g].members) {
            point.push_back(i);
            group_of.push_back(g);
        }
    }
    std::vector<double> computed(point.size());
    pooled_blocks(point.size(), block_for((groups.size() + centroid_less_members) * (d + 4)), poll, [&](size_t q) {
        const size_t g = group_of[q];
        const double* x = rows.row(point[q]);
        const double a = dist(x, own[g].data(), d);
        double b = std::numeric_limits<double>::infinity();
        for (size_t h = 0; h < groups.size(); ++h) {
            if (h == g) continue;
            double value;
            if (centroids[h]) {
                value = dist(x, centroids[h]->data(), d);
            } else {
                if (handling == NoiseHandling::Ignore) continue;
                value = std::numeric_limits<double>::infinity();
                for (size_t m : groups[h].members) value = min_num(value, dist(x, rows.row(m), d));
            }
            b = min_num(b, value);
        }
        const double b2 = std::isfinite(b) ? b : a;
        computed[q] = (a == 0.0 && b2 == 0.0) ? 0.0 : (b2 - a) / max_num(a, b2);
    });
    for (size_t q = 0; q < point.size(); ++q) values[point[q]] = computed[q];
    return summarize_silhouette(std::move(values), computed, grouping, handling, penalize);
}

}  // namespace vesk::eval
