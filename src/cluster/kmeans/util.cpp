/*
 * Computes the Frobenius norm of one matrix and the Frobenius distance between two. Each is the
 * square root of a sum of squares taken row by row in row order; the norm sums each row in eight
 * lanes, and the distance uses the shared vector squared distance.
 */
#include "cluster/kmeans/util.hpp"

#include "math/kernels.hpp"

namespace vesk {

namespace {
// Eight lanes over the complete groups of eight, combined in lane order,
// then the remaining terms in index order.
template <class T>
T eight_lane_sum_of_squares(const T* x, size_t m) {
    T p[8] = {T(0), T(0), T(0), T(0), T(0), T(0), T(0), T(0)};
    size_t j = 0;
    for (; j + 8 <= m; j += 8)
        for (size_t l = 0; l < 8; ++l) p[l] += x[j + l] * x[j + l];
    // The lanes are combined left to right in a fixed order, then the tail is added in index
    // order. For m = 10, lanes 0 to 7 hold terms 0 to 7, and terms 8 and 9 are added after the
    // combine.
    T s = ((((((p[0] + p[1]) + p[2]) + p[3]) + p[4]) + p[5]) + p[6]) + p[7];
    for (; j < m; ++j) s += x[j] * x[j];
    return s;
}
}  // namespace

template <class T>
T frobenius_norm(const Matrix<T>& m) {
    // A matrix with no rows has norm 0, whatever its column count.
    if (m.rows == 0) return T(0);
    T s = T(0);
    for (size_t r = 0; r < m.rows; ++r) s += eight_lane_sum_of_squares(matrix_row(m, r).data(), m.cols);
    return std::sqrt(s);
}

template <class T>
T frobenius_distance(const Matrix<T>& a, const Matrix<T>& b) {
    if (a.rows == 0) return T(0);
    // Only the column counts are checked here. A with more rows than b still fails, because
    // matrix_row refuses a row index past b.rows.
    if (b.cols < a.cols) throw InternalFault("assertion failed: v1.len() >= d && v2.len() >= d");
    T s = T(0);
    for (size_t r = 0; r < a.rows; ++r) {
        // With zero columns each row adds nothing, so it is skipped rather than passed to the
        // kernel.
        if (a.cols == 0) continue;
        s += math::vec_squared_distance<T>(matrix_row(a, r), matrix_row(b, r), a.cols);
    }
    return std::sqrt(s);
}

template float frobenius_norm<float>(const Matrix<float>&);
template double frobenius_norm<double>(const Matrix<double>&);
template float frobenius_distance<float>(const Matrix<float>&, const Matrix<float>&);
template double frobenius_distance<double>(const Matrix<double>&, const Matrix<double>&);

}  // namespace vesk
