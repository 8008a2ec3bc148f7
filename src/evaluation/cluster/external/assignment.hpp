// Minimum-cost assignment of rows to columns (Hungarian method by shortest
// augmenting paths with potentials), and the square cost matrix that the
// matching measures fill from a contingency table.
#pragma once

#include <cstddef>
#include <vector>

#include "evaluation/poll.hpp"

namespace vesk {

// K x K doubles, row-major, all 0.0 at first. A size whose bytes cannot be
// had raises std::bad_alloc.
struct CostMatrix {
    explicit CostMatrix(size_t k);
    size_t k;
    std::vector<double> values;
    double& operator()(size_t i, size_t j) { return values[i * k + j]; }
    double operator()(size_t i, size_t j) const { return values[i * k + j]; }
};

// The column assigned to each row, each column used at most once, with the
// least summed cost; among equal reduced costs the lowest column wins.
// Polls every million or so cost entries read (the work is cubic in K).
std::vector<size_t> cluster_assignment(const CostMatrix& cost, eval::Poll poll);

}  // namespace vesk
