#include "math/unroll.hpp"

#include "api/errors.hpp"
#include "math/kernels.hpp"

#include <algorithm>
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
    std::vector<T> buffer(d * 8, T(0));
    for (size_t g = 0; g < n; g += 8) {
        const size_t rows = n - g < 8 ? n - g : 8;
        for (size_t j = 0; j < d; ++j)
            for (size_t r = 0; r < rows; ++r) buffer[j * 8 + r] = X(g + r, j);
        T sums[8] = {T(0), T(0), T(0), T(0), T(0), T(0), T(0), T(0)};
        for (size_t j = 0; j < d; ++j)
            for (size_t r = 0; r < 8; ++r) {
                const T diff = v[j] - buffer[j * 8 + r];
                sums[r] = sums[r] + diff * diff;
            }
        for (size_t r = 0; r < rows; ++r) out[g + r] = sums[r];
    }
}

template <class T>
void point_center_sq_distances_tiled(const MatrixView<T>& P, const MatrixView<T>& C, size_t d, T* out) {
    const size_t n = P.rows, k = C.rows;
    if (n == 0 || k == 0) return;
    // Points packed four at a time, coordinate-major inside a group.
    const size_t groups = (n + 3) / 4;
    std::vector<T> points(groups * 4 * d, T(0));
    for (size_t g = 0; g < groups; ++g) {
        T* packed = points.data() + g * 4 * d;
        for (size_t r = 0; r < 4 && 4 * g + r < n; ++r)
            for (size_t j = 0; j < d; ++j) packed[j * 4 + r] = P(4 * g + r, j);
    }
    std::vector<T> centres(8 * d);
    for (size_t h = 0; h < k; h += 8) {
        const size_t width = k - h < 8 ? k - h : 8;
        std::fill(centres.begin(), centres.end(), T(0));
        for (size_t s = 0; s < width; ++s)
            for (size_t j = 0; j < d; ++j) centres[j * 8 + s] = C(h + s, j);
        for (size_t g = 0; g < groups; ++g) {
            const T* packed = points.data() + g * 4 * d;
            const T* cc = centres.data();
            // 32 independent sums, each in coordinate order from +0.
            T acc[4][8] = {};
            for (size_t j = 0; j < d; ++j)
                for (size_t r = 0; r < 4; ++r) {
                    const T p = packed[j * 4 + r];
                    for (size_t s = 0; s < 8; ++s) {
                        const T diff = p - cc[j * 8 + s];
                        acc[r][s] = acc[r][s] + diff * diff;
                    }
                }
            for (size_t r = 0; r < 4 && 4 * g + r < n; ++r) {
                T* row = out + (4 * g + r) * k + h;
                for (size_t s = 0; s < width; ++s) row[s] = acc[r][s];
            }
        }
    }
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
