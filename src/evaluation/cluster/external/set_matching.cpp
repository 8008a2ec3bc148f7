/*
 * Gives each row its largest cell and its best F, 2·count / (row size + column size), and does the
 * same for each column. The largest cells summed over N give purity and inverse purity. The best F
 * values, weighted by cluster size and divided by N, give the two F-measures.
 */
#include "evaluation/cluster/external/set_matching.hpp"

#include <algorithm>
#include <vector>

namespace vesk {

SetMatching set_matching_purity(const ContingencyTable& t) {
    // Best cell and best F per row and per column. Empty cells (count and F
    // both 0) never beat the starting 0.0, so the non-zero cells suffice.
    std::vector<double> row_cell(t.size1(), 0.0), row_f(t.size1(), 0.0);
    std::vector<double> col_cell(t.size2(), 0.0), col_f(t.size2(), 0.0);
    for (const ContingencyCell& cell : t.cells) {
        const uint64_t sizes = t.row_sums[cell.row] + t.col_sums[cell.col];
        // For example, a cell of 3 between a row of 4 and a column of 5 has F = 6/9.
        const double f = static_cast<double>(cell.count + cell.count) / static_cast<double>(sizes);
        const double n = static_cast<double>(cell.count);
        row_cell[cell.row] = std::max(row_cell[cell.row], n);
        row_f[cell.row] = std::max(row_f[cell.row], f);
        col_cell[cell.col] = std::max(col_cell[cell.col], n);
        col_f[cell.col] = std::max(col_f[cell.col], f);
    }
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    for (size_t i = 0; i < t.size1(); ++i) {
        a += row_cell[i];
        b += row_f[i] * static_cast<double>(t.row_sums[i]);
    }
    for (size_t j = 0; j < t.size2(); ++j) {
        c += col_cell[j];
        d += col_f[j] * static_cast<double>(t.col_sums[j]);
    }
    SetMatching out;
    // With no objects, all four scores stay 0.0.
    if (t.total == 0) return out;
    const double n = static_cast<double>(t.total);
    out.purity = a / n;
    out.inverse_purity = c / n;
    out.f_first = b / n;
    out.f_second = d / n;
    return out;
}

}  // namespace vesk
