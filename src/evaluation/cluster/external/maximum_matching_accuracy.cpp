/*
 * Pairs rows with columns one to one so that the paired cells cover the most objects. An
 * assignment is solved on the negated counts in a square k x k matrix, where k is the larger
 * dimension. The matched count is then divided by N.
 */
#include "evaluation/cluster/external/maximum_matching_accuracy.hpp"

#include <algorithm>

#include "evaluation/cluster/external/assignment.hpp"

namespace vesk {

double maximum_matching_accuracy(const ContingencyTable& t, eval::Poll poll) {
    const size_t k = std::max(t.size1(), t.size2());
    if (k == 0) return 0.0;
    CostMatrix cost(k);
    for (const ContingencyCell& cell : t.cells) cost(cell.row, cell.col) = -static_cast<double>(cell.count);
    const std::vector<size_t> assigned = cluster_assignment(cost, poll);
    double matched = 0.0;
    for (size_t i = 0; i < t.size1(); ++i)
        if (assigned[i] < t.size2()) matched += -cost(i, assigned[i]);
    return t.total == 0 ? 0.0 : matched / static_cast<double>(t.total);
}

}  // namespace vesk
