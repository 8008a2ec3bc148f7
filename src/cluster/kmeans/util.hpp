// Small helpers shared by every k-means run: the squared distance, the size
// check and allocation of the k x d centre matrix, row access to it,
// Frobenius norm and distance in a fixed summation order, the relative
// centre-shift test, the packed index of a centre pair and the signal poll.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>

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
// (MemoryError), before k x d overflows; a vector refuses more than
// PTRDIFF_MAX bytes with a length error, so that is the bound.
template <class T>
void require_centre_matrix_fits(size_t k, size_t d) {
    if (d != 0 && k > static_cast<size_t>(PTRDIFF_MAX) / d / sizeof(T)) throw std::bad_alloc();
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

// Ends the run once its call is cancelled; on a thread marked for polling
// (the calling thread of a call) also asks for pending signals. The worker
// of a call never asks: its calling thread polls and cancels the token.
inline void poll_or_stop() { throw_if_interrupted(); }

}  // namespace vesk
