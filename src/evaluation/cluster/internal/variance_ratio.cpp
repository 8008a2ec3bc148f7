// Calinski-Harabasz variance ratio ((n - k) / (k - 1)) * ((T - W) / W), T
// the squared distances to the global centre, W those to the centroids.
// The global centre is the size-weighted mean of the centroids (plus the
// points of centroid-less groups under Singletons, each one a cluster).
// Under Merge a centroid-less group (a lone label, the merged noise) is in
// neither pass; n still counts every point.
#include "evaluation/cluster/internal/measures.hpp"

namespace vesk::eval {

double variance_ratio(const Rows& rows, const Grouping& grouping, NoiseHandling handling, bool penalize) {
    const size_t n = rows.rows, d = rows.cols;
    if (n < 2) return 0.0;
    const std::vector<LabelGroup>& groups = grouping.groups;
    if (groups.size() < 2) return 0.0;
    const auto centroids = cluster_centroids(rows, groups);
    const bool singletons = handling == NoiseHandling::Singletons;

    std::vector<double> G(d, 0.0);
    size_t k = 0, m = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        const size_t size = groups[g].members.size();
        if (centroids[g]) {
            const double weight = static_cast<double>(size);
            for (size_t j = 0; j < d; ++j) G[j] += (*centroids[g])[j] * weight;
            k += 1;
            m += size;
        } else if (singletons) {
            for (size_t x : groups[g].members)
                for (size_t j = 0; j < d; ++j) G[j] += rows(x, j);
            k += size;
            m += size;
        }
    }
    if (m == 0 || k < 2) return 0.0;
    for (double& v : G) v /= static_cast<double>(m);

    // The members' squared distances to their centroid and to G, computed on
    // the pool and added up in group and member order.
    const MemberDistances md = member_distances(rows, groups, centroids, G, true);
    double W = 0.0, T = 0.0;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (!centroids[g] && !singletons) continue;
        for (size_t q = md.offset[g]; q < md.offset[g + 1]; ++q) {
            if (centroids[g]) W += md.to_centroid[q];
            T += md.to_centre[q];
        }
    }
    if (W == 0.0) return 0.0;
    const double kf = static_cast<double>(k);
    double result = (static_cast<double>(n - k) / (kf + -1.0)) * ((T - W) / W);
    if (handling == NoiseHandling::Ignore && penalize && grouping.ignored_count > 0)
        result *= static_cast<double>(n - grouping.ignored_count) / static_cast<double>(n);
    return result;
}

}  // namespace vesk::eval
