/*
 * Solves the square assignment one row at a time. Each new row starts a shortest-path search from
 * the virtual column 0, which relaxes the slacks minv over unused columns and shifts the
 * potentials u and v by the least slack until it reaches a free column. It then flips the matches
 * along way. p[j] is the 1-based row that column j holds.
 */
#include "evaluation/cluster/external/assignment.hpp"

#include <algorithm>
#include <limits>
#include <new>

namespace vesk {

CostMatrix::CostMatrix(size_t size) : k(size) {
    // Rejects any size whose size * size doubles would overflow size_t, checked before the
    // multiplication. Size 0 skips the division by zero.
    if (size != 0 && size > std::numeric_limits<size_t>::max() / sizeof(double) / size) throw std::bad_alloc();
    values.assign(size * size, 0.0);
}

std::vector<size_t> cluster_assignment(const CostMatrix& cost, eval::Poll poll) {
    const size_t n = cost.k, m = cost.k;
    std::vector<size_t> assigned(n, 0);
    if (n == 0) return assigned;
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Indices from 1; column 0 and row 0 stand for "none".
    std::vector<double> u(m + 1, 0.0), v(m + 1, 0.0), minv(m + 1);
    std::vector<size_t> p(m + 1, 0), way(m + 1, 0);
    std::vector<char> used(m + 1);
    eval::PollEvery every(poll);
    for (size_t i = 1; i <= n; ++i) {
        p[0] = i;
        size_t j0 = 0;
        std::fill(minv.begin(), minv.end(), inf);
        std::fill(used.begin(), used.end(), 0);
        do {
            every.tick(m);
            used[j0] = 1;
            const size_t i0 = p[j0];
            const double* row = &cost.values[(i0 - 1) * m];
            double delta = inf;
            size_t j1 = 0;
            for (size_t j = 1; j <= m; ++j) {
                if (used[j]) continue;
                const double cur = (row[j - 1] - u[i0]) - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            for (size_t j = 0; j <= m; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        do {
            const size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    for (size_t j = 1; j <= m; ++j)
        if (p[j] != 0) assigned[p[j] - 1] = j - 1;
    return assigned;
}

}  // namespace vesk
