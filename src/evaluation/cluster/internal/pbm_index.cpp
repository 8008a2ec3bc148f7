// The PBM index ((1 / K) * (E1 / EK) * D)^2: E1 the distances to the
// global mean, EK those to the centroids, D the largest separation of two
// centroids (under Singletons also of centroid-less groups' members).
#include "evaluation/cluster/internal/measures.hpp"

namespace vesk::eval {

namespace {

// The largest distance between two groups a and b under Singletons: centroid
// to centroid, centroid to the other's members, or member to member.
double largest_separation(const Rows& rows, const LabelGroup& a, const std::optional<std::vector<double>>& ca,
                          const LabelGroup& b, const std::optional<std::vector<double>>& cb, double D) {
    const size_t d = rows.cols;
    if (ca && cb) return max_num(D, dist(ca->data(), cb->data(), d));
    if (ca) {
        for (size_t y : b.members) D = max_num(D, dist(ca->data(), rows.row(y), d));
    } else if (cb) {
        for (size_t x : a.members) D = max_num(D, dist(rows.row(x), cb->data(), d));
    } else {
        for (size_t x : a.members)
            for (size_t y : b.members) D = max_num(D, dist(rows.row(x), rows.row(y), d));
    }
    return D;
}

}  // namespace

double pbm(const Rows& rows, const Grouping& grouping, NoiseHandling handling, Poll poll) {
    const size_t n = rows.rows, d = rows.cols;
    if (n == 0) return 0.0;
    const std::vector<LabelGroup>& groups = grouping.groups;
    if (groups.empty()) return 0.0;
    const auto centroids = cluster_centroids(rows, groups);

    std::vector<double> G(d, 0.0);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < d; ++j) G[j] += rows(i, j);
    for (double& v : G) v /= static_cast<double>(n);

    // The largest separation from each group to the later ones, on the pool
    // (a maximum does not depend on the order), then over all groups.
    std::vector<double> largest(groups.size(), 0.0);
    const bool singletons = handling == NoiseHandling::Singletons;
    pooled_blocks(groups.size(), block_for((singletons ? n : groups.size()) * (d + 4)), poll, [&](size_t a) {
        if (!singletons && !centroids[a]) return;
        double D = 0.0;
        for (size_t b = a + 1; b < groups.size(); ++b) {
            if (singletons)
                D = largest_separation(rows, groups[a], centroids[a], groups[b], centroids[b], D);
            else if (centroids[b])
                D = max_num(D, dist(centroids[a]->data(), centroids[b]->data(), d));
        }
        largest[a] = D;
    });
    double D = 0.0;
    for (double v : largest) D = max_num(D, v);

    // The members' distances to their centroid and to G, computed on the
    // pool and added up in group and member order.
    const MemberDistances md = member_distances(rows, groups, centroids, G, false);
    double E1 = 0.0, EK = 0.0, K = static_cast<double>(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        if (centroids[g]) {
            for (size_t q = md.offset[g]; q < md.offset[g + 1]; ++q) {
                EK += md.to_centroid[q];
                E1 += md.to_centre[q];
            }
        } else if (handling == NoiseHandling::Singletons) {
            for (size_t q = md.offset[g]; q < md.offset[g + 1]; ++q) E1 += md.to_centre[q];
            K += static_cast<double>(groups[g].members.size()) + -1.0;
        } else if (handling == NoiseHandling::Ignore) {
            K += -1.0;
        }
    }
    if (EK <= 0.0 || K <= 0.0) return 0.0;
    double t = (E1 / EK) * (1.0 / K);
    t = D * t;
    return t * t;
}

}  // namespace vesk::eval
