// Small helpers shared by every k-means run: the squared distance, the size
// check and allocation of the k x d centre matrix, row access to it, a mean
// from coordinate sums, the merge of per-chunk sums, Frobenius norm and distance in a fixed summation
// order, the two nearest candidates of a search, the largest centre
// movements, the points grouped by cluster, the relative centre-shift test,
// the packed index of a centre pair and the signal poll.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/matrix.hpp"
#include "math/unroll.hpp"

namespace vesk {

// Squared Euclidean distance over d coordinates in the eight-lane order
// (for d < 8 the plain coordinate order): every distance of the k-means
// runs that decides a label, a bound or a centre movement.
template <class T>
inline T sqdist(const T* a, const T* b, size_t d) {
    return math::squared_distance_lanes(a, b, d);
}

// A k x d matrix of T that could never be allocated is refused up front
// (MemoryError), before k x d overflows.
template <class T>
void require_centre_matrix_fits(size_t k, size_t d) {
    if (d != 0 && k > SIZE_MAX / d / sizeof(T)) throw std::bad_alloc();
}

// A zero-filled k x d centre matrix, after that check.
template <class T>
Matrix<T> centre_array(size_t k, size_t d) {
    require_centre_matrix_fits<T>(k, d);
    return Matrix<T>(k, d);
}

template <class T>
std::span<const T> matrix_row(const Matrix<T>& m, size_t i) {
    if (i >= m.rows || m.values.size() < m.rows * m.cols) throw InternalFault("index out of bounds: matrix row");
    return {m.values.data() + i * m.cols, m.cols};
}

template <class T>
std::span<T> matrix_row_mut(Matrix<T>& m, size_t i) {
    if (i >= m.rows || m.values.size() < m.rows * m.cols) throw InternalFault("index out of bounds: matrix row");
    return {m.values.data() + i * m.cols, m.cols};
}

// out = row c of sums times 1 / count (count >= 1): a cluster's mean from
// the coordinate sums of its members.
template <class T>
void mean_from_sums(const Matrix<T>& sums, size_t c, uint64_t count, std::span<T> out) {
    const T r = T(1) / static_cast<T>(count);
    const std::span<const T> sum = matrix_row(sums, c);
    for (size_t j = 0; j < out.size(); ++j) out[j] = sum[j] * r;
}

// Adds one chunk's k counts and k x d coordinate sums (row-major) to the
// running counts and sums.
template <class T>
void add_chunk_sums(Matrix<T>& sums, std::span<uint64_t> counts, std::span<const T> chunk_sums,
                    std::span<const uint64_t> chunk_counts) {
    const size_t d = sums.cols;
    for (size_t c = 0; c < sums.rows; ++c) {
        counts[c] += chunk_counts[c];
        const std::span<T> row = matrix_row_mut(sums, c);
        for (size_t j = 0; j < d; ++j) row[j] += chunk_sums[c * d + j];
    }
}

// Square root of the sum of squares; each row summed in eight lanes, rows
// added in order.
template <class T> T frobenius_norm(const Matrix<T>& m);

// Square root of the summed squared distances between the rows of a and
// the same rows of b.
template <class T> T frobenius_distance(const Matrix<T>& a, const Matrix<T>& b);

// Position of the unordered pair {a, b}, a != b, in the packed strict lower
// triangle (1,0), (2,0), (2,1), (3,0), ...
inline uint64_t center_pair_index(uint64_t a, uint64_t b) {
    if (a == b) throw InternalFault("assertion failed: a != b");
    const uint64_t hi = a > b ? a : b;
    const uint64_t lo = a > b ? b : a;
    return lo + (hi * (hi - 1)) / 2;
}

// Nearest and second-nearest candidate of a search with their distances.
template <class T>
struct TwoBest {
    uint64_t best;
    T best_value;
    uint64_t second;
    T second_value;

    // Strict: an earlier candidate keeps its place on ties; NaN never enters.
    void offer(uint64_t j, T v) {
        if (v < best_value) {
            second = best;
            second_value = best_value;
            best = j;
            best_value = v;
        } else if (v < second_value) {
            second = j;
            second_value = v;
        }
    }
};

// The largest centre movement of an update, the lowest centre index that
// made it, and the largest movement of the other centres (equal to the
// largest on a tie).
template <class T>
struct LargestMoves {
    T max_move = T(0);
    uint64_t max_move_cluster = 0;
    T second_move = T(0);

    // Strict tests: the lower index keeps a tie, a NaN never enters.
    void offer(uint64_t c, T moved) {
        if (moved > max_move) {
            second_move = max_move;
            max_move = moved;
            max_move_cluster = c;
        } else if (moved > second_move) {
            second_move = moved;
        }
    }

    // What the lower bound of a point of cluster a loses.
    T other_than(uint64_t a) const { return a == max_move_cluster ? second_move : max_move; }
};

// Point indices grouped by label, each group in point order: the members of
// cluster c are order[start[c] .. start[c + 1]).
struct Members {
    std::vector<size_t> start;
    std::vector<size_t> order;

    Members(std::span<const uint64_t> labels, size_t k) : start(k + 1, 0), order(labels.size()) {
        for (uint64_t c : labels) {
            if (c >= k) throw InternalFault("index out of bounds: label not below k");
            start[c + 1] += 1;
        }
        for (size_t c = 0; c < k; ++c) start[c + 1] += start[c];
        std::vector<size_t> next(start.begin(), start.end() - 1);
        for (size_t i = 0; i < labels.size(); ++i) order[next[labels[i]]++] = i;
    }
    std::span<const size_t> of(size_t c) const { return {order.data() + start[c], start[c + 1] - start[c]}; }
};

// Whether the relative centre shift ends a run: only for tol > 0; a NaN
// ratio never does.
template <class T>
bool centre_shift_converged(T tol, T norm, T shift) {
    if (!(tol > T(0))) return false;
    const T rel = norm == T(0) ? shift : shift / norm;
    return rel <= tol;
}

// The relative centre-shift test of one iteration against a copy of the
// centres it started from (kept only when tol > 0): the Frobenius distance
// of the updated centres from that copy, relative to the copy's norm.
template <class T>
class CentreShiftTest {
public:
    CentreShiftTest(T tol, const Matrix<T>& centers) : tol_(tol) {
        if (tol > T(0)) before_ = centers;
    }

    bool converged(const Matrix<T>& centers) const {
        if (!(tol_ > T(0))) return false;
        const T shift = frobenius_distance(centers, before_);
        return centre_shift_converged(tol_, frobenius_norm(before_), shift);
    }

private:
    T tol_;
    Matrix<T> before_;
};

// Asks the interpreter for pending signals; a raised exception ends the
// run with its text.
inline void poll_or_stop() {
    if (ErrorText text = poll_python_signals()) throw ComputeError(*text);
}

}  // namespace vesk
