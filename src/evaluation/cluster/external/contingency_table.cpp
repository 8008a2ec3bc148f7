/*
 * Builds the cross counts of two labelings of the same objects. Each labeling is numbered by first
 * appearance, and those numbers become the rows and columns. The margins are counted from the
 * numbers. The non-zero cells are then found either in a dense block or by two counting sorts,
 * depending on the number of row and column pairs. Both paths push cells row by row with ascending
 * columns. The noise labels become a row and a column by looking up their first occurrence. One
 * PollEvery is ticked through the numbering and the cell passes.
 */
#include "evaluation/cluster/external/contingency_table.hpp"

#include <algorithm>

#include "api/errors.hpp"
#include "evaluation/cluster/external/label_numbering.hpp"

namespace vesk {
namespace {

// The row or column of `label`: the number of its first occurrence.
std::optional<uint32_t> noise_mark(Strided<int64_t> labels, const LabelNumbering& numbers,
                                   std::optional<int64_t> label) {
    // A missing noise label gives no mark, and so does one found nowhere in the labels (the final
    // return).
    if (!label) return std::nullopt;
    for (size_t p = 0; p < labels.size; ++p)
        if (labels[p] == *label) return numbers.ids[p];
    return std::nullopt;
}

// Few clusters: count into a dense size1 x size2 block, then keep its
// non-zero cells in row-major order.
void dense_cells(const LabelNumbering& rows, const LabelNumbering& cols, ContingencyTable& t, eval::PollEvery& every) {
    const size_t size2 = t.size2();
    // One counter for each (row, column) pair. contingency_table takes this path only while size1
    // * size2 is at most max(N, 65536).
    std::vector<uint32_t> block(t.size1() * size2, 0);
    // Row-major index: with size2 = 3, an object in row 1 and column 2 counts into block[5].
    for (size_t p = 0; p < rows.ids.size(); ++p, every.tick()) ++block[rows.ids[p] * size2 + cols.ids[p]];
    for (size_t i = 0; i < t.size1(); ++i, every.tick(size2))
        for (size_t j = 0; j < size2; ++j)
            if (const uint32_t c = block[i * size2 + j]) t.cells.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), c});
}

// Many clusters: two stable counting sorts (by column, then by row) put the
// column of every object in (row, column) order; equal runs are the cells.
void sparse_cells(LabelNumbering&& rows, LabelNumbering&& cols, ContingencyTable& t, eval::PollEvery& every) {
    const size_t n = rows.ids.size();
    std::vector<uint32_t> rows_by_col(n);
    {
        // Exclusive prefix sums give where each column's objects begin: column sums 2, 1, 3 give
        // starts 0, 2, 3, 6.
        std::vector<uint64_t> start(t.size2() + 1, 0);
        for (size_t j = 0; j < t.size2(); ++j) start[j + 1] = start[j] + t.col_sums[j];
        // The post-increment keeps the objects of a column in input order, which makes this sort
        // stable.
        for (size_t p = 0; p < n; ++p, every.tick()) rows_by_col[start[cols.ids[p]]++] = rows.ids[p];
    }
    // The row numbers are no longer needed once copied, so freeing them here lowers peak memory.
    rows = {};
    std::vector<uint32_t> cols_by_row(n);
    {
        std::vector<uint64_t> start(t.size1() + 1, 0);
        for (size_t i = 0; i < t.size1(); ++i) start[i + 1] = start[i] + t.row_sums[i];
        size_t p = 0;
        for (size_t j = 0; j < t.size2(); ++j) {
            // Reading rows_by_col column by column and scattering j into row segments leaves each
            // row's columns ascending.
            for (uint64_t e = 0; e < t.col_sums[j]; ++e) cols_by_row[start[rows_by_col[p++]]++] = static_cast<uint32_t>(j);
            every.tick(t.col_sums[j] + 1);
        }
    }
    rows_by_col = {};
    cols.ids = {};
    size_t p = 0;
    for (size_t i = 0; i < t.size1(); ++i) {
        every.tick(t.row_sums[i] + 1);
        // Row i owns the next row_sums[i] entries, already ascending, so each run of equal columns
        // is one cell.
        const size_t end = p + t.row_sums[i];
        while (p < end) {
            const uint32_t j = cols_by_row[p];
            const size_t run = p;
            while (p < end && cols_by_row[p] == j) ++p;
            // For example, entries 4, 4, 7 in row 0 give the cells (0, 4, 2) and (0, 7, 1).
            t.cells.push_back({static_cast<uint32_t>(i), j, p - run});
        }
    }
}

}  // namespace

ContingencyTable contingency_table(Strided<int64_t> labels1, Strided<int64_t> labels2, bool self_pairing,
                                   bool break_noise_clusters, std::optional<int64_t> noise_label1,
                                   std::optional<int64_t> noise_label2, eval::Poll poll) {
    require_equal(labels1.size, labels2.size, "label vectors must have equal length");
    ContingencyTable t;
    t.self_pairing = self_pairing;
    t.break_noise_clusters = break_noise_clusters;
    t.total = labels1.size;
    eval::PollEvery every(poll);
    LabelNumbering rows = number_labels(labels1, every);
    LabelNumbering cols = number_labels(labels2, every);
    t.noise1 = noise_mark(labels1, rows, noise_label1);
    t.noise2 = noise_mark(labels2, cols, noise_label2);
    // Every number from 0 to distinct - 1 is given to some object, so each sum is at least 1.
    t.row_sums.assign(rows.distinct, 0);
    t.col_sums.assign(cols.distinct, 0);
    for (uint32_t id : rows.ids) ++t.row_sums[id];
    for (uint32_t id : cols.ids) ++t.col_sums[id];
    const uint64_t block = static_cast<uint64_t>(rows.distinct) * cols.distinct;
    // For example, 300 rows by 300 columns is 90000 cells: dense when N >= 90000, sparse
    // otherwise.
    if (block <= std::max<uint64_t>(t.total, 1 << 16))
        dense_cells(rows, cols, t, every);
    else
        sparse_cells(std::move(rows), std::move(cols), t, every);
    return t;
}

}  // namespace vesk
