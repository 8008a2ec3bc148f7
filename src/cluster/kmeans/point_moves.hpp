// Moving one point between clusters while keeping each cluster's count,
// coordinate sums and centre (the mean, as sums times the reciprocal count)
// up to date: the step of MacQueen's and both Hartigan-Wong passes, where
// every later point sees the move at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "api/errors.hpp"
#include "api/matrix.hpp"
#include "cluster/kmeans/cluster_sums.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk {

// Centre c = sums row c times 1 / count (count >= 1).
template <class T>
void set_centre_to_mean(Matrix<T>& centers, const Matrix<T>& sums, size_t c, uint64_t count) {
    mean_from_sums(sums, c, count, matrix_row_mut(centers, c));
}

// Moves the point x from cluster a to cluster b, the leaving cluster first.
// A cluster that loses its last member gets zero sums and the zero vector as
// its centre. a may equal b: the cluster loses and regains the point.
template <class T>
void move_point(Matrix<T>& centers, Matrix<T>& sums, std::span<uint64_t> counts, const T* x, size_t a, size_t b) {
    if (a >= counts.size() || b >= counts.size()) throw InternalFault("index out of bounds: label not below k");
    const size_t d = sums.cols;
    const std::span<T> from = matrix_row_mut(sums, a);
    if (counts[a] <= 1) {
        counts[a] = 0;
        std::fill(from.begin(), from.end(), T(0));
        const std::span<T> centre = matrix_row_mut(centers, a);
        std::fill(centre.begin(), centre.end(), T(0));
    } else {
        counts[a] -= 1;
        for (size_t j = 0; j < d; ++j) from[j] -= x[j];
        set_centre_to_mean(centers, sums, a, counts[a]);
    }
    counts[b] += 1;
    const std::span<T> to = matrix_row_mut(sums, b);
    for (size_t j = 0; j < d; ++j) to[j] += x[j];
    set_centre_to_mean(centers, sums, b, counts[b]);
}

}  // namespace vesk
