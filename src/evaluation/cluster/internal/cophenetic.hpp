// Cophenetic distances of a hierarchy given as a SciPy-style linkage matrix
// (rows [idx1, idx2, distance, size]; ids below n are objects, id n + r the
// cluster of row r), in the condensed lower-triangular order: pair (i, j),
// i < j, at i + j (j - 1) / 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/matrix.hpp"
#include "evaluation/poll.hpp"

namespace vesk::eval {

// The merge rows as read from a linkage matrix: the columns the cophenetic
// code uses of a merge history, one entry per row.
struct LinkageHistory {
    std::vector<uint64_t> idx1, idx2;
    std::vector<double> distance;
    std::vector<uint64_t> size;  // carried, never read
    size_t rows() const { return idx1.size(); }
};

// Columns 0 to 3 of every row; ids and sizes truncated toward zero (NaN and
// negatives give 0, values beyond the unsigned range its largest value).
// A matrix with rows and fewer than 4 columns is an internal fault.
LinkageHistory split_linkage_matrix(const MatrixView<double>& linkage);

// The first fault of the rows for n objects, before anything is computed:
// an id at or beyond n + rows is an internal fault (thrown); a row naming
// one id twice, or an id whose members an earlier row already merged, is
// returned as the text of a ValueError. An id not formed yet reads as an
// empty cluster and is not thereby merged.
std::optional<std::string> malformed_linkage(const LinkageHistory& history, size_t n);

// The number of cophenetic distances of n objects, n (n - 1) / 2;
// std::bad_alloc when no buffer can hold them.
size_t cophenetic_length(size_t n);

// Writes the cophenetic distances of a history that malformed_linkage
// accepts into `out`, cophenetic_length(n) zeros: pairs no row joins keep
// 0.0. The writes of large merges run on the pool, so the pages of a fresh
// buffer are first touched there. Polls every million or so pairs written.
void cophenetic_distances(const LinkageHistory& history, size_t n, std::span<double> out, Poll poll);

// A buffer of `count` zeros whose pages the system provides on first use.
struct ZeroedBuffer {
    struct Free {
        void operator()(double* p) const;
    };
    std::unique_ptr<double[], Free> data;
    size_t size = 0;
    std::span<double> span() const { return {data.get(), size}; }
};
ZeroedBuffer zeroed_buffer(size_t count);

// Pearson correlation of two equally long vectors: 1.0 when empty, 0.0
// when either has no variance. Polls every million or so pairs.
double cophenetic_correlation(std::span<const double> x, std::span<const double> y, Poll poll);

}  // namespace vesk::eval
