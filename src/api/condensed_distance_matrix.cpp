#include "api/condensed_distance_matrix.hpp"

#include "api/pool.hpp"

namespace vesk {

size_t condensed_length(uint64_t n) {
    if (n < 2) return 0;
    const uint64_t a = n % 2 == 0 ? n / 2 : n, b = n % 2 == 0 ? n - 1 : (n - 1) / 2;
    if (a != 0 && b > SIZE_MAX / a) throw InternalFault("condensed distance matrix: size overflows");
    return static_cast<size_t>(a * b);
}

template <class T>
CondensedDistanceMatrix<T> condensed_distances(const MatrixView<T>& rows, const DistanceMetric<T>& metric) {
    require(rows.empty() || rows.is_row_major(),
            "condensed_distances needs row-major rows");
    const size_t n = rows.rows, d = rows.cols;
    CondensedDistanceMatrix<T> out;
    out.n = n;
    out.values.assign(condensed_length(n), T(0));
    if (n < 2) return out;
    T* values = out.values.data();
    const T* base = rows.data;
    // Row i of the triangle holds compute(row i, row j) for j < i at
    // i(i-1)/2 + j. Rows 1 + h and n - 1 - h go to the same work item so
    // that every item has about the same amount of work.
    auto fill = [&](size_t i) {
        std::span<const T> a(base + i * d, d);
        T* dest = values + i * (i - 1) / 2;
        for (size_t j = 0; j < i; ++j) dest[j] = metric.compute(a, std::span<const T>(base + j * d, d));
    };
    const size_t pairs = n / 2;  // (rows 1..n-1, rounded up) / 2
    current_pool().parallel_for(pairs, [&](size_t begin, size_t end) {
        for (size_t h = begin; h < end; ++h) {
            fill(1 + h);
            if (n - 1 - h != 1 + h) fill(n - 1 - h);
        }
    });
    return out;
}

template CondensedDistanceMatrix<float> condensed_distances<float>(const MatrixView<float>&, const DistanceMetric<float>&);
template CondensedDistanceMatrix<double> condensed_distances<double>(const MatrixView<double>&,
                                                                     const DistanceMetric<double>&);

}  // namespace vesk
