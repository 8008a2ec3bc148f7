// Davies-Bouldin index with scatter exponent p: the mean over the groups of
// the worst ratio (S_i + S_v) / d(c_i, c_v) to another group (lower is
// better). A group without centroid has scatter 0; outside Ignore it is
// compared with a centroid through its member nearest to that centroid.
#include <cmath>
#include <limits>

#include "api/pool.hpp"
#include "evaluation/cluster/internal/measures.hpp"

namespace vesk::eval {

namespace {

// The smallest distance from c to a member of `group`, from +infinity.
double nearest_member(const Rows& rows, const LabelGroup& group, const double* c) {
    double m = std::numeric_limits<double>::infinity();
    for (size_t y : group.members) m = min_num(m, dist(rows.row(y), c, rows.cols));
    return m;
}

}  // namespace

double davies_bouldin(const Rows& rows, const Grouping& grouping, NoiseHandling handling, double p) {
    const std::vector<LabelGroup>& groups = grouping.groups;
    const size_t J = groups.size(), d = rows.cols;
    if (J == 0) return 0.0;
    const auto centroids = cluster_centroids(rows, groups);

    // The scatter of each group, the groups spread over the pool.
    std::vector<double> scatter(J, 0.0);
    const double r = 1.0 / p;
    parallel_for_each(J, [&](size_t g) {
        if (!centroids[g]) return;
        const double* c = centroids[g]->data();
        double sum = 0.0;
        for (size_t x : groups[g].members) {
            const double t = dist(rows.row(x), c, d);
            sum += p == 1.0 ? t : std::pow(t, p);
        }
        const double size = static_cast<double>(groups[g].members.size());
        scatter[g] = p == 1.0 ? sum / size : std::pow(sum / size, r);
    });

    double total = 0.0;
    for (size_t i = 0; i < J; ++i) {
        double R = 0.0;
        for (size_t v = 0; v < J; ++v) {
            if (v == i) continue;
            double ratio;
            if (centroids[i] && centroids[v]) {
                const double q = sq(centroids[i]->data(), centroids[v]->data(), d);
                if (!(q > 0.0)) continue;
                ratio = (scatter[i] + scatter[v]) / std::sqrt(q);
            } else if (centroids[i] || centroids[v]) {
                if (handling == NoiseHandling::Ignore) continue;
                const size_t c = centroids[i] ? i : v, o = centroids[i] ? v : i;
                const double m = nearest_member(rows, groups[o], centroids[c]->data());
                if (!(m > 0.0 && std::isfinite(m))) continue;
                ratio = scatter[c] / m;
            } else {
                continue;
            }
            R = max_num(R, ratio);
        }
        total += R;
    }
    if (J == 1) return 2.0;
    return total / static_cast<double>(J);
}

}  // namespace vesk::eval
