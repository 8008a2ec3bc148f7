// Goodman-Kruskal gamma and a tau coefficient: how often a within-cluster
// distance lies below (s_plus) or above (s_minus) a between-cluster one.
// The within distances are sorted once; every between distance is answered
// by two binary searches. The points are spread over the pool and their
// counts added as integers, so the result does not depend on the pool.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "api/total_order.hpp"
#include "evaluation/cluster/internal/interruptible_sort.hpp"
#include "evaluation/cluster/internal/measures.hpp"

namespace vesk::eval {

namespace {

// 0.0 for NaN, infinite or negative values.
double reported(double v) { return (!std::isfinite(v) || v < 0.0) ? 0.0 : v; }

double as_double(unsigned __int128 v) { return static_cast<double>(v); }

}  // namespace

Concordance concordance(const Rows& rows, const Grouping& grouping, NoiseHandling handling, Poll poll) {
    const std::vector<LabelGroup>& groups = grouping.groups;
    const size_t d = rows.cols;

    // Within pairs: every group of two or more members (a noise group only
    // reaches that size under Merge).
    std::vector<double> W;
    for (const LabelGroup& g : groups) {
        if (g.members.size() < 2 || (g.is_noise && handling != NoiseHandling::Merge)) continue;
        for (size_t a = 0; a < g.members.size(); ++a) {
            for (size_t b = a + 1; b < g.members.size(); ++b)
                W.push_back(dist(rows.row(g.members[a]), rows.row(g.members[b]), d));
            poll();
        }
    }
    const uint64_t nw = W.size();
    sort_numbers(W.begin(), numbers_first(W.begin(), W.end(), poll), poll);

    // Between pairs: under Ignore the groups of two or more members, else every group.
    std::vector<size_t> between;  // indices of the between-eligible groups
    for (size_t g = 0; g < groups.size(); ++g)
        if (handling != NoiseHandling::Ignore || groups[g].members.size() >= 2) between.push_back(g);
    uint64_t nb = 0;
    std::vector<size_t> point, rank;  // each member of an eligible group, and its group's place in `between`
    size_t later_points = 0;
    for (size_t r = between.size(); r-- > 0;) {
        const uint64_t size = groups[between[r]].members.size();
        nb += size * later_points;
        later_points += size;
    }
    for (size_t r = 0; r < between.size(); ++r)
        for (size_t a : groups[between[r]].members) {
            point.push_back(a);
            rank.push_back(r);
        }
    std::vector<uint64_t> plus(point.size(), 0), minus(point.size(), 0);
    pooled_blocks(point.size(), block_for(later_points * (d + 4 + 2 * 20)), poll, [&](size_t q) {
        const double* x = rows.row(point[q]);
        uint64_t sp = 0, sm = 0;
        for (size_t r = rank[q] + 1; r < between.size(); ++r)
            for (size_t b : groups[between[r]].members) {
                const double v = dist(x, rows.row(b), d);
                const auto below = std::lower_bound(W.begin(), W.end(), v, nan_last_less<double>);
                const auto above = std::upper_bound(below, W.end(), v, nan_last_less<double>);
                sp += static_cast<uint64_t>(below - W.begin());
                sm += static_cast<uint64_t>(W.end() - above);
            }
        plus[q] = sp;
        minus[q] = sm;
    });
    uint64_t s_plus = 0, s_minus = 0;
    for (size_t q = 0; q < point.size(); ++q) {
        s_plus += plus[q];
        s_minus += minus[q];
    }

    Concordance out;
    const double diff = static_cast<double>(s_plus) - static_cast<double>(s_minus);
    if (s_plus + s_minus != 0) out.gamma = diff / static_cast<double>(s_plus + s_minus);
    const uint64_t n = rows.rows;
    const uint64_t kept = n > grouping.ignored_count ? n - grouping.ignored_count : 0;
    const unsigned __int128 nt = static_cast<unsigned __int128>(kept) * (kept == 0 ? 0 : kept - 1) / 2;
    const double T = as_double(nt * (nt == 0 ? 0 : nt - 1) / 2);
    if (T > 0.0) {
        const unsigned __int128 bracket = static_cast<unsigned __int128>(nw) * (nw == 0 ? 0 : nw - 1) +
                                          static_cast<unsigned __int128>(nb) * (nb == 0 ? 0 : nb - 1);
        const double D = T + as_double(bracket) * -0.5;
        if (D > 0.0) out.tau = diff / std::sqrt(T * D);
    }
    out.gamma = reported(out.gamma);
    out.tau = reported(out.tau);
    return out;
}

}  // namespace vesk::eval
