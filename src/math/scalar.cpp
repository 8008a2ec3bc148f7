/*
 * Computes the bulk squared distances for d below 4 with plain scalar loops: from one vector to
 * each of the first out.size() rows of a view, and the full point-by-centre matrix. Every element
 * is read through MatrixView's (row, column) access, so any strides work. The entry points in
 * mod.cpp call these once they have chosen the small-d form.
 */
#include "math/scalar.hpp"

#include "api/errors.hpp"

namespace vesk::math {

template <class T>
void squared_distances_to_rows_scalar(std::span<const T> v, const MatrixView<T>& X, size_t d, std::span<T> out) {
    const size_t n = out.size();
    require(n <= X.rows, "assertion failed: index < dim");
    require(v.size() >= d && X.cols >= d, "assertion failed: v1.len() >= d && v2.len() >= d");
    // Any view with at most one column counts as contiguous whatever its col_stride; this only
    // affects the sign of the zero for d = 0.
    const bool contiguous_rows = X.cols <= 1 || X.col_stride == 1;
    for (size_t i = 0; i < n; ++i) {
        T s;
        switch (d) {
            case 0: s = contiguous_rows ? T(-0.0) : T(0); break;
            case 1: {
                const T d0 = v[0] - X(i, 0);
                s = d0 * d0;
                break;
            }
            case 2: {
                const T d0 = v[0] - X(i, 0), d1 = v[1] - X(i, 1);
                // Summed left to right, in the same order as short_sum in mod.cpp.
                s = d0 * d0 + d1 * d1;
                break;
            }
            default: {
                const T d0 = v[0] - X(i, 0), d1 = v[1] - X(i, 1), d2 = v[2] - X(i, 2);
                s = (d0 * d0 + d1 * d1) + d2 * d2;
                break;
            }
        }
        out[i] = s;
    }
}

template <class T>
void point_center_sq_distances_scalar(const MatrixView<T>& P, const MatrixView<T>& C, size_t d, T* out, T start) {
    const size_t n = P.rows, k = C.rows;
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < k; ++c) {
            // The start matters only for d = 0. For d >= 1, diff * diff is never -0, so the first
            // addition gives the same value from either zero.
            T s = start;
            for (size_t j = 0; j < d; ++j) {
                const T diff = P(i, j) - C(c, j);
                s = s + diff * diff;
            }
            // Row-major n x k output: for example, k = 5, i = 2 and c = 3 give out[13].
            out[i * k + c] = s;
        }
}

template void squared_distances_to_rows_scalar<float>(std::span<const float>, const MatrixView<float>&, size_t,
                                                     std::span<float>);
template void squared_distances_to_rows_scalar<double>(std::span<const double>, const MatrixView<double>&, size_t,
                                                      std::span<double>);
template void point_center_sq_distances_scalar<float>(const MatrixView<float>&, const MatrixView<float>&, size_t, float*,
                                                      float);
template void point_center_sq_distances_scalar<double>(const MatrixView<double>&, const MatrixView<double>&, size_t,
                                                       double*, double);

}  // namespace vesk::math
