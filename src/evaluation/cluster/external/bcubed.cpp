/*
 * Sums count * (count - k) over the cells, divided by the column sum minus k for precision and by
 * the row sum minus k for recall. Both are averaged over the total, and F1 is their harmonic mean.
 */
#include "evaluation/cluster/external/bcubed.hpp"

namespace vesk {

BCubed bcubed(const ContingencyTable& t) {
    // Without self-pairing an object is not its own partner.
    const uint64_t k = t.self_pairing ? 0 : 1;
    double p = 0.0, r = 0.0;
    for (const ContingencyCell& cell : t.cells) {
        // Cells with count <= k add nothing.
        if (cell.count <= k) continue;
        const double w = static_cast<double>(cell.count) * static_cast<double>(cell.count - k);
        p += w / static_cast<double>(t.col_sums[cell.col] - k);
        r += w / static_cast<double>(t.row_sums[cell.row] - k);
    }
    BCubed out;
    if (t.total != 0) {
        out.precision = p / static_cast<double>(t.total);
        out.recall = r / static_cast<double>(t.total);
    }
    const double sum = out.precision + out.recall;
    out.f1 = sum == 0.0 ? 0.0 : ((out.precision + out.precision) * out.recall) / sum;
    return out;
}

}  // namespace vesk
