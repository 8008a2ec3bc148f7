// For every point, the share of its k nearest other points (Euclidean, by a
// full scan; ties to the lower index, NaN distances last) that carry its
// label, and whether all of them do. Only which candidates are among the
// first t matters, so a selection replaces the full sort; the points are
// spread over the pool, each writing its own two values.
#include <algorithm>

#include "api/total_order.hpp"
#include "evaluation/cluster/internal/measures.hpp"

namespace vesk::eval {

namespace {

struct Candidate {
    double distance;
    size_t index;
};

double mean_in_order(const std::vector<double>& v) {
    double sum = -0.0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

}  // namespace

NeighborConsistency neighbor_consistency(const Rows& rows, std::span<const int64_t> labels, uint64_t k, Poll poll) {
    const size_t n = labels.size(), d = rows.cols;
    NeighborConsistency out;
    out.per_element_average.assign(n, 0.0);
    out.per_element_full.assign(n, 0.0);
    if (k == 0 || n == 0) return out;
    const size_t t = static_cast<size_t>(std::min<uint64_t>(k, n - 1));
    pooled_blocks(n, block_for(n * (d + 24)), poll, [&](size_t i) {
        std::vector<Candidate> candidates;
        candidates.reserve(n - 1);
        const double* x = rows.row(i);
        for (size_t j = 0; j < n; ++j)
            if (j != i) candidates.push_back({dist(x, rows.row(j), d), j});
        if (t < candidates.size())
            std::nth_element(candidates.begin(), candidates.begin() + static_cast<ptrdiff_t>(t), candidates.end(),
                             [](const Candidate& a, const Candidate& b) {
                                 return value_index_less(a.distance, a.index, b.distance, b.index);
                             });
        size_t same = 0;
        for (size_t c = 0; c < t; ++c) same += labels[candidates[c].index] == labels[i];
        out.per_element_average[i] = static_cast<double>(same) / static_cast<double>(std::max<size_t>(t, 1));
        out.per_element_full[i] = same == t ? 1.0 : 0.0;
    });
    out.average = mean_in_order(out.per_element_average);
    out.full = mean_in_order(out.per_element_full);
    return out;
}

}  // namespace vesk::eval
