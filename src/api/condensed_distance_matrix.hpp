// Distances of n points stored as the lower triangle read row by row: the
// pair i > j sits at i(i-1)/2 + j, so the pairs run (1,0), (2,0), (2,1),
// (3,0), ... The diagonal is 0 and never stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/distance.hpp"
#include "api/errors.hpp"
#include "api/matrix.hpp"

namespace vesk {

template <class T>
struct CondensedDistanceMatrix {
    std::vector<T> values;  // n(n-1)/2 values
    uint64_t n = 0;
    bool squared = false;   // the values are squared distances
    // The same pairs in SciPy pdist order (the pair i < j at
    // i(n-1) - i(i+1)/2 + j - 1), when the caller still holds them: the
    // distances from one point to those above it are then one run.
    const T* pdist_order = nullptr;

    // Position of the pair (i, j), i != j, in either order.
    static size_t index(size_t i, size_t j) {
        const size_t a = i > j ? i : j, b = i > j ? j : i;
        return a * (a - 1) / 2 + b;
    }

    // 0 on the diagonal; a position beyond the values is an internal fault.
    T get(size_t i, size_t j) const {
        if (i == j) return T(0);
        const size_t at = index(i, j);
        require(at < values.size(), "condensed distance matrix: index out of bounds");
        return values[at];
    }
};

// Number of pairs of n points; std::bad_alloc when that many elements of
// element_size bytes cannot exist (more than PTRDIFF_MAX bytes).
size_t condensed_length(uint64_t n, size_t element_size = 1);

// Every pairwise distance of the rows of `rows` (row-major) under `metric`,
// computed as compute(row i, row j) with i > j, on the current pool.
template <class T>
CondensedDistanceMatrix<T> condensed_distances(const MatrixView<T>& rows, const DistanceMetric<T>& metric);

// The same values written into `values`, which holds condensed_length(n)
// elements (for callers that own the result buffer).
template <class T>
void condensed_distances_into(const MatrixView<T>& rows, const DistanceMetric<T>& metric, T* values);

}  // namespace vesk
