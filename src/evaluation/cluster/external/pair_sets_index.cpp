/*
 * Computes the pair sets index. An assignment picks the one-to-one matching that maximises the
 * summed count divided by the larger of the two cluster sizes, giving S. The simplified form
 * compares S with 1. The corrected form compares it with a chance value E taken from the sorted
 * cluster sizes.
 */
#include "evaluation/cluster/external/pair_sets_index.hpp"

#include <algorithm>

#include "evaluation/cluster/external/assignment.hpp"

namespace vesk {

PairSetsIndex pair_sets_index(const ContingencyTable& t, eval::Poll poll) {
    // Two labelings of a single cluster each score 1 on both forms.
    if (t.size1() == 1 && t.size2() == 1) return {1.0, 1.0};
    const size_t k = std::max(t.size1(), t.size2());
    if (k == 0) return {};
    CostMatrix cost(k);
    for (const ContingencyCell& cell : t.cells)
        cost(cell.row, cell.col) =
            -static_cast<double>(cell.count) / static_cast<double>(std::max(t.row_sums[cell.row], t.col_sums[cell.col]));
    const std::vector<size_t> assigned = cluster_assignment(cost, poll);
    double s = 0.0;
    // The sum runs over all k rows of the square matrix.
    for (size_t i = 0; i < k; ++i) s += -cost(i, assigned[i]);

    // Expected similarity: the k-th smallest clusters of both sides paired.
    std::vector<uint64_t> rows = t.row_sums, cols = t.col_sums;
    std::sort(rows.begin(), rows.end());
    std::sort(cols.begin(), cols.end());
    double e = 0.0;
    if (t.total > 0) {
        const double n = static_cast<double>(t.total);
        for (size_t i = 0; i < std::min(rows.size(), cols.size()); ++i) {
            const uint64_t larger = std::max(rows[i], cols[i]);
            if (larger > 0)
                e += ((static_cast<double>(rows[i]) * static_cast<double>(cols[i])) / n) / static_cast<double>(larger);
        }
    }
    const double kd = static_cast<double>(k);
    PairSetsIndex out;
    out.simplified_psi = kd - 1 > 0 && s >= 1 ? (s - 1) / (kd - 1) : 0.0;
    // Gives zero when S falls below chance or when k does not exceed E.
    out.psi = s >= e && kd - e > 0 ? (s - e) / (kd - e) : 0.0;
    return out;
}

}  // namespace vesk
