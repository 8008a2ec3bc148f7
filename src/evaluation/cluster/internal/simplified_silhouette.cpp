// The simplified silhouette: a is the distance of a point to its own
// group's centroid, b the distance to the nearest other centroid (a group
// without one counts through its nearest member, except under Ignore).
//
// The merged noise group of Merge gets no centroid from cluster_centroids;
// its own points are evaluated against the mean of its members, as the
// other measures take it, while the other points still see the group
// through its nearest member.
#include <limits>

#include "evaluation/cluster/internal/measures.hpp"
#include "evaluation/cluster/internal/silhouette_summary.hpp"

namespace vesk::eval {

SilhouetteResult simplified_silhouette_score(const Rows& rows, const Grouping& grouping, NoiseHandling handling,
                                             bool penalize) {
    const size_t n = rows.rows, d = rows.cols;
    std::vector<double> values(n, 0.0);
    if (n == 0) return {0.0, 0.0, std::move(values)};
    const std::vector<LabelGroup>& groups = grouping.groups;
    const auto centroids = cluster_centroids(rows, groups);
    std::vector<double> computed;
    for (size_t g = 0; g < groups.size(); ++g) {
        const LabelGroup& group = groups[g];
        if (group.members.size() < 2) continue;
        const std::vector<double> own = centroids[g] ? *centroids[g] : cluster_centroid(rows, group.members);
        for (size_t i : group.members) {
            const double* x = rows.row(i);
            const double a = dist(x, own.data(), d);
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
            const double s = (a == 0.0 && b2 == 0.0) ? 0.0 : (b2 - a) / max_num(a, b2);
            values[i] = s;
            computed.push_back(s);
        }
    }
    return summarize_silhouette(std::move(values), computed, grouping, handling, penalize);
}

}  // namespace vesk::eval
