// The silhouette of every evaluated point i of group G: a is the mean
// distance to the other members of G, b the smallest mean distance to
// another group, s = (b - a) / max(a, b).
//
// The rows are regrouped into one block per group (members ascending), so
// each mean runs over adjacent rows; the points are spread over the pool,
// each computing its own a, b and s in member and group order, and the
// summary adds the values up in the order of the computed list.
#include <algorithm>
#include <limits>

#include "evaluation/cluster/internal/distance_sums.hpp"
#include "evaluation/cluster/internal/measures.hpp"
#include "evaluation/cluster/internal/silhouette_summary.hpp"

namespace vesk::eval {

namespace {

struct GroupedRows {
    Matrix<double> rows;         // the groups' rows, group after group
    std::vector<size_t> offset;  // group g holds rows offset[g] .. offset[g + 1] - 1
};

GroupedRows regroup(const Rows& rows, const std::vector<LabelGroup>& groups) {
    GroupedRows out;
    out.offset = member_offsets(groups);
    out.rows = Matrix<double>(out.offset.back(), rows.cols);
    size_t r = 0;
    for (const LabelGroup& g : groups)
        for (size_t m : g.members) {
            std::copy(rows.row(m), rows.row(m) + rows.cols, out.rows.row(r));
            ++r;
        }
    return out;
}

// Sum of the distances from x to the rows lo .. hi - 1 in row order,
// skipping row `skip`.
double distance_sum(const Matrix<double>& rows, const double* x, size_t lo, size_t hi, size_t skip) {
    const size_t d = rows.cols;
    if (skip < lo || skip >= hi) return add_distances(0.0, x, rows.row(lo), hi - lo, d);
    const double before = add_distances(0.0, x, rows.row(lo), skip - lo, d);
    return add_distances(before, x, rows.row(skip) + d, hi - skip - 1, d);
}

}  // namespace

SilhouetteResult silhouette_score(const Rows& rows, const Grouping& grouping, NoiseHandling handling, bool penalize, Poll poll) {
    const size_t n = rows.rows;
    std::vector<double> values(n, 0.0);
    if (n == 0) return {0.0, 0.0, std::move(values)};
    const std::vector<LabelGroup>& groups = grouping.groups;
    if (groups.size() < 2) return summarize_silhouette(std::move(values), {}, grouping, handling, penalize);

    const GroupedRows grouped = regroup(rows, groups);
    // The computed list: the grouped positions of the evaluated points.
    std::vector<size_t> position, group_of;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (handling != NoiseHandling::Merge && groups[g].members.size() < 2) continue;
        for (size_t r = grouped.offset[g]; r < grouped.offset[g + 1]; ++r) {
            position.push_back(r);
            group_of.push_back(g);
        }
    }
    std::vector<double> computed(position.size());
    const size_t total = grouped.rows.rows;
    pooled_blocks(position.size(), block_for(total * (rows.cols + 4)), poll, [&](size_t q) {
        const size_t r = position[q], g = group_of[q];
        const double* x = grouped.rows.row(r);
        const size_t size = groups[g].members.size();
        const double a = size == 1 ? 0.0
                                   : distance_sum(grouped.rows, x, grouped.offset[g], grouped.offset[g + 1], r) /
                                         (static_cast<double>(size) + -1.0);
        double b = std::numeric_limits<double>::infinity();
        for (size_t h = 0; h < groups.size(); ++h) {
            if (h == g) continue;
            const size_t lo = grouped.offset[h], hi = grouped.offset[h + 1];
            double value;
            if (hi - lo >= 2) {
                value = distance_sum(grouped.rows, x, lo, hi, hi) / static_cast<double>(hi - lo);
            } else {
                if (handling == NoiseHandling::Ignore) continue;
                value = dist(x, grouped.rows.row(lo), rows.cols);
            }
            b = min_num(b, value);
        }
        double s = 0.0;
        if (std::isfinite(b) && (a > 0.0 || b > 0.0)) s = (b - a) / max_num(a, b);
        computed[q] = s;
    });
    for (size_t q = 0; q < position.size(); ++q) {
        const size_t g = group_of[q];
        values[groups[g].members[position[q] - grouped.offset[g]]] = computed[q];
    }
    return summarize_silhouette(std::move(values), computed, grouping, handling, penalize);
}

}  // namespace vesk::eval
