#include "api/square_distance_matrix.hpp"

#include <algorithm>

#include "api/errors.hpp"
#include "api/pool.hpp"

namespace vesk {

template <class T>
SquareDistanceMatrix<T> square_distances(const MatrixView<T>& rows, const DistanceMetric<T>& metric) {
    require(rows.empty() || rows.is_row_major(),
            "square_distances needs row-major rows");
    const size_t n = rows.rows, d = rows.cols;
    if (n != 0 && n > SIZE_MAX / sizeof(T) / n) throw InternalFault("square distance matrix: size overflows");
    SquareDistanceMatrix<T> out;
    out.n = n;
    out.values.assign(n * n, T(0));
    T* values = out.values.data();
    const T* base = rows.data;
    // Row i computes (i, c) for c = i..n-1 and mirrors each value to (c, i);
    // rows h and n - 1 - h share a work item to even out the work.
    auto fill = [&](size_t i) {
        std::span<const T> a(base + i * d, d);
        for (size_t c = i; c < n; ++c) {
            const T v = metric.compute(a, std::span<const T>(base + c * d, d));
            values[i * n + c] = v;
            values[c * n + i] = v;
        }
    };
    const size_t pairs = (n + 1) / 2;
    current_pool().parallel_for(pairs, [&](size_t begin, size_t end) {
        for (size_t h = begin; h < end; ++h) {
            fill(h);
            if (n - 1 - h != h) fill(n - 1 - h);
        }
    });
    return out;
}

template <class T>
SquareDistanceMatrix<T> square_distances_from(const MatrixView<T>& matrix) {
    require(matrix.rows == matrix.cols, "square distance matrix: rows and columns differ");
    SquareDistanceMatrix<T> out;
    out.n = matrix.rows;
    out.values.resize(out.n * out.n);
    for (size_t i = 0; i < out.n; ++i)
        for (size_t j = 0; j < out.n; ++j) out.values[i * out.n + j] = matrix(i, j);
    return out;
}

template SquareDistanceMatrix<float> square_distances<float>(const MatrixView<float>&, const DistanceMetric<float>&);
template SquareDistanceMatrix<double> square_distances<double>(const MatrixView<double>&, const DistanceMetric<double>&);
template SquareDistanceMatrix<float> square_distances_from<float>(const MatrixView<float>&);
template SquareDistanceMatrix<double> square_distances_from<double>(const MatrixView<double>&);

}  // namespace vesk
