// Distances of the points to their group's mean: their mean, the sum of
// their squares and the root mean square, over the points not ignored.
#include <algorithm>
#include <cmath>

#include "evaluation/cluster/internal/measures.hpp"

namespace vesk::eval {

SquaredErrorStats squared_error_stats(const Rows& rows, const Grouping& grouping, NoiseHandling handling) {
    const size_t n = rows.rows, d = rows.cols;
    if (n == 0) return {};
    double sum = 0.0, sumsq = 0.0;
    for (const LabelGroup& g : grouping.groups) {
        if (handling != NoiseHandling::Merge && centroid_less(g)) continue;
        const std::vector<double> c = cluster_centroid(rows, g.members);
        for (size_t x : g.members) {
            const double t = dist(rows.row(x), c.data(), d);
            sum += t;
            sumsq += t * t;
        }
    }
    const double D = static_cast<double>(std::max<size_t>(n - grouping.ignored_count, 1));
    return {sum / D, sumsq, std::sqrt(sumsq / D)};
}

}  // namespace vesk::eval
