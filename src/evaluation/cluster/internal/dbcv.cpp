// Density-based clustering validation (DBCV). Per cluster of two or more
// non-noise points: the all-points core distance of each member, the
// minimum spanning tree of the mutual-reachability distances (dense Prim),
// the density sparseness DSC (the largest edge among the tree's internal
// edges, else among all its edges) and the density separation DSPC (the
// smallest mutual reachability to another cluster, between members inside
// the trees). The score is the size-weighted sum of (DSPC - DSC) /
// max(DSPC, DSC), over all n points.
#include <cmath>
#include <limits>
#include <new>

#include "evaluation/cluster/internal/measures.hpp"

namespace vesk::eval {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct Cluster {
    std::span<const size_t> members;
    std::vector<double> core;
    std::vector<size_t> degree;
    double dsc = 0.0;
};

// Core distance of each member: pow(mean of pow(1 / d, dim) over the other,
// non-coinciding members, -1 / dim); +inf when every other member coincides.
std::vector<double> core_distances(const Rows& rows, std::span<const size_t> members, Poll poll) {
    const size_t m = members.size(), d = rows.cols;
    const double dim = static_cast<double>(d), e = (-1.0) / dim;
    std::vector<double> core(m);
    pooled_blocks(m, block_for(m * (d + 40)), poll, [&](size_t i) {
        const double* x = rows.row(members[i]);
        double S = 0.0;
        size_t c = 0;
        for (size_t j = 0; j < m; ++j) {
            if (j == i) continue;
            const double s = sq(x, rows.row(members[j]), d);
            if (!(s > 0.0)) continue;
            S += std::pow(1.0 / std::sqrt(s), dim);
            ++c;
        }
        core[i] = c == 0 ? inf : std::pow(S / static_cast<double>(c), e);
    });
    return core;
}

// A zeroed m x m matrix.
std::vector<double> square_matrix(size_t m) {
    size_t cells = 0;
    if (__builtin_mul_overflow(m, m, &cells) || cells > std::vector<double>().max_size()) throw std::bad_alloc();
    return std::vector<double>(cells, 0.0);
}

// Fills the mutual reachability of a cluster's members into M (m x m,
// zero on the diagonal).
void mutual_reachability(const Rows& rows, const Cluster& C, std::vector<double>& M, Poll poll) {
    const std::span<const size_t> members = C.members;
    const size_t m = members.size(), d = rows.cols;
    pooled_blocks(m, block_for(m * (d + 4)), poll, [&](size_t i) {
        for (size_t j = 0; j < m; ++j) {
            if (j == i) continue;
            const double reach = max_num(C.core[i], C.core[j]);
            M[i * m + j] = max_num(reach, dist(rows.row(members[i]), rows.row(members[j]), d));
        }
    });
}

// Dense Prim from position 0; the lowest position wins a tie, and a
// position whose key is +inf or NaN is never taken. Fills the degrees and
// returns the density sparseness.
double tree_sparseness(const std::vector<double>& M, size_t m, std::vector<size_t>& degree, Poll poll) {
    std::vector<double> key(m, inf);
    std::vector<size_t> parent(m, m);  // m: none
    std::vector<char> visited(m, 0);
    if (m > 0) key[0] = 0.0;
    for (size_t round = 0; round < m; ++round) {
        double best = inf;
        size_t p = m;
        for (size_t j = 0; j < m; ++j)
            if (!visited[j] && key[j] < best) {
                best = key[j];
                p = j;
            }
        if (p == m) break;
        visited[p] = 1;
        const double* row = M.data() + p * m;
        for (size_t j = 0; j < m; ++j)
            if (!visited[j] && row[j] < key[j]) {
                key[j] = row[j];
                parent[j] = p;
            }
        if (round % 256 == 255) poll();
    }
    degree.assign(m, 0);
    for (size_t j = 1; j < m; ++j)
        if (parent[j] != m) {
            ++degree[j];
            ++degree[parent[j]];
        }
    double internal = 0.0, all = 0.0;
    bool any_internal = false;
    for (size_t j = 1; j < m; ++j) {
        if (parent[j] == m) continue;
        const double w = M[j * m + parent[j]];
        all = max_num(all, w);
        if (degree[j] >= 2 && degree[parent[j]] >= 2) {
            internal = max_num(internal, w);
            any_internal = true;
        }
    }
    return any_internal ? internal : all;
}

// Positions taking part in the separation: all of a two-member cluster,
// else those inside the tree (degree two or more).
std::vector<size_t> taken_positions(const Cluster& C) {
    std::vector<size_t> out;
    for (size_t i = 0; i < C.degree.size(); ++i)
        if (C.degree.size() == 2 || C.degree[i] >= 2) out.push_back(i);
    return out;
}

}  // namespace

double dbcv_score(const Rows& rows, std::span<const int64_t> labels, std::optional<int64_t> noise_label, Poll poll) {
    const size_t n = labels.size(), d = rows.cols;
    if (n == 0) return 0.0;
    const Grouping grouping = group_by_label(labels, noise_label, NoiseHandling::Merge);
    std::vector<Cluster> clusters;
    for (const LabelGroup& g : grouping.groups)
        if (!g.is_noise && g.members.size() >= 2) clusters.push_back({g.members, {}, {}, 0.0});

    for (Cluster& C : clusters) {
        // The matrix first: a cluster too large for it ends at once in MemoryError.
        std::vector<double> M = square_matrix(C.members.size());
        C.core = core_distances(rows, C.members, poll);
        mutual_reachability(rows, C, M, poll);
        C.dsc = tree_sparseness(M, C.members.size(), C.degree, poll);
    }

    std::vector<std::vector<size_t>> taken;
    for (const Cluster& C : clusters) taken.push_back(taken_positions(C));
    double score = 0.0;
    for (size_t ci = 0; ci < clusters.size(); ++ci) {
        const Cluster& A = clusters[ci];
        std::vector<double> nearest(taken[ci].size(), inf);
        size_t others = 0;
        for (size_t cj = 0; cj < clusters.size(); ++cj)
            if (cj != ci) others += taken[cj].size();
        pooled_blocks(taken[ci].size(), block_for(others * (d + 4)), poll, [&](size_t q) {
            const size_t a = taken[ci][q];
            const double* x = rows.row(A.members[a]);
            double best = inf;
            for (size_t cj = 0; cj < clusters.size(); ++cj) {
                if (cj == ci) continue;
                const Cluster& B = clusters[cj];
                for (size_t b : taken[cj]) {
                    const double reach = max_num(A.core[a], B.core[b]);
                    best = min_num(best, max_num(reach, dist(x, rows.row(B.members[b]), d)));
                }
            }
            nearest[q] = best;
        });
        double dspc = inf;
        for (double v : nearest) dspc = min_num(dspc, v);
        const double validity = (dspc - A.dsc) / max_num(dspc, A.dsc);
        const double weight = static_cast<double>(A.members.size()) / static_cast<double>(n);
        score += weight * validity;
    }
    return score;
}

}  // namespace vesk::eval
