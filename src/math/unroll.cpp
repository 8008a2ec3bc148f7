/*
 * Computes the bulk squared distances for d of 4 or more. Rows with unit column stride are each
 * summed by squared_distance_lanes in eight-lane order. Other layouts are gathered eight rows at a
 * time into a coordinate-major buffer, with one SIMD lane per row. The point-by-centre matrix goes
 * to the kernel returned by wide_point_centre_tiles when it returns one, and to
 * point_center_tiles_in with 16 otherwise.
 */
#include "math/unroll.hpp"

#include "api/errors.hpp"
#include "math/kernels.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vesk::math {

template <class T>
void squared_distances_to_rows_unrolled(std::span<const T> v, const MatrixView<T>& X, size_t d, std::span<T> out) {
    const size_t n = out.size();
    require(n <= X.rows, "assertion failed: index < dim");
    require(v.size() >= d && X.cols >= d, "assertion failed: v1.len() >= d && v2.len() >= d");
    if (X.col_stride == 1) {
        for (size_t i = 0; i < n; ++i) out[i] = squared_distance_lanes(v.data(), X.row(i), d);
        return;
    }
    // Any other layout: groups of eight rows gathered coordinate by
    // coordinate into a buffer, each row summed in coordinate order from +0.
    using V = typename Simd<T>::V;
    // R vectors of W lanes together hold the eight rows; for example, W = 4 gives R = 2.
    constexpr size_t W = Simd<T>::width, R = 8 / W;
    std::vector<T> buffer(d * 8, T(0));
    for (size_t g = 0; g < n; g += 8) {
        // In a short final group only `rows` results are stored. For example, with n = 11 the
        // second group computes lanes 3 to 7 but does not store them.
        const size_t rows = n - g < 8 ? n - g : 8;
        for (size_t j = 0; j < d; ++j)
            for (size_t r = 0; r < rows; ++r) buffer[j * 8 + r] = X(g + r, j);
        // Eight independent sums side by side in vector lanes.
        V sums[R] = {};
        for (size_t j = 0; j < d; ++j) {
            // Adding a scalar to the zero vector copies v[j] into every lane.
            const V x = V{} + v[j];
            for (size_t q = 0; q < R; ++q) {
                V y;
                // memcpy loads a vector from the buffer at any alignment.
                std::memcpy(&y, buffer.data() + j * 8 + q * W, sizeof(V));
                const V diff = x - y;
                // Each lane adds its own row's terms in coordinate order, starting from the
                // zero-initialised sums.
                sums[q] = sums[q] + diff * diff;
            }
        }
        // Row r lives in vector r / W at lane r % W; for example, W = 4 and r = 5 give sums[1][1].
        for (size_t r = 0; r < rows; ++r) out[g + r] = sums[r / W][r % W];
    }
}

template <class T>
void point_center_sq_distances_tiled(const MatrixView<T>& P, const MatrixView<T>& C, size_t d, T* out) {
    if (const PointCentreTiles<T> wide = wide_point_centre_tiles<T>()) return wide(P, C, d, out);
    point_center_tiles_in<T, 16>(P, C, d, out);
}

template void squared_distances_to_rows_unrolled<float>(std::span<const float>, const MatrixView<float>&, size_t,
                                                       std::span<float>);
template void squared_distances_to_rows_unrolled<double>(std::span<const double>, const MatrixView<double>&, size_t,
                                                        std::span<double>);
template void point_center_sq_distances_tiled<float>(const MatrixView<float>&, const MatrixView<float>&, size_t,
                                                     float*);
template void point_center_sq_distances_tiled<double>(const MatrixView<double>&, const MatrixView<double>&, size_t,
                                                      double*);

}  // namespace vesk::math
