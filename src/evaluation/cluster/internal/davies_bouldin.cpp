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

double davies_bouldin(const Rows& rows, const Grouping& grouping, NoiseHandling handling, double p, Poll poll) {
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
        const std::span<const size_t> members = groups[g].members;
        double sum = 0.0;
        for (size_t q = 0; q < members.size(); ++q) {
            prefetch_row(rows, members, q + prefetch_distance);
            const double t = dist(rows.row(members[q]), c, d);
            sum += p == 1.0 ? t : std::pow(t, p);
        }
        const double size = static_cast<double>(groups[g].members.size());
        scatter[g] = p == 1.0 ? sum / size : std::pow(sum / size, r);
    });

    // Each group's worst ratio R_i, the groups spread over the pool; a group
    // without centroid meets only the groups with one (the others are
    // skipped), which keeps many lone labels from costing J^2.
    std::vector<size_t> with_centroid;
    for (size_t g = 0; g < J; ++g)
        if (centroids[g]) with_centroid.push_back(g);
    std::vector<double> R(J, 0.0);
    pooled_blocks(J, block_for(J * (d + 4)), poll, [&](size_t i) {
        auto ratio_with = [&](size_t v) {
            if (centroids[i] && centroids[v]) {
                const double q = sq(centroids[i]->data(), centroids[v]->data(), d);
                if (!(q > 0.0)) return;
                R[i] = max_num(R[i], (scatter[i] + scatter[v]) / std::sqrt(q));
            } else if (centroids[i] || centroids[v]) {
                if (handling == NoiseHandling::Ignore) return;
                const size_t c = centroids[i] ? i : v, o = centroids[i] ? v : i;
                const double m = nearest_member(rows, groups[o], centroids[c]->data());
                if (!(m > 0.0 && std::isfinite(m))) return;
                R[i] = max_num(R[i], scatter[c] / m);
            }
        };
        if (centroids[i]) {
            for (size_t v = 0; v < J; ++v)
                if (v != i) ratio_with(v);
        } else {
            for (size_t v : with_centroid) ratio_with(v);
        }
    });
    double total = 0.0;
    for (double r_i : R) total += r_i;
    if (J == 1) return 2.0;
    return total / static_cast<double>(J);
}

}  // namespace vesk::eval
