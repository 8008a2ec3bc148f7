// What the two k-geometric drivers share beyond the Weiszfeld steps: the
// final labelling pass that gives the result its labels and objective.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "cluster/kmeans/result.hpp"
#include "cluster/kmeans/variant_support.hpp"

namespace vesk::variants {

// Labels every point with its nearest final centre (lowest index on ties)
// and sums the Euclidean distances in point order.
template <class T>
KMeansResult<T> kgeometric_result(const MatrixView<T>& rows, Matrix<T>&& centers, uint64_t n_iter) {
    const size_t n = rows.rows, d = rows.cols;
    require_centres(n, centers.rows);
    std::vector<uint64_t> labels(n, 0);
    std::vector<T> dist(n, T(0));
    auto sq = [d](const T* a, const T* b) { return sqdist(a, b, d); };
    for_point_runs(n, [&](size_t lo, size_t hi) {
        for (size_t i = lo; i < hi; ++i) labels[i] = nearest_centre(rows.row(i), centers, sq, dist[i]);
    });
    T objective = T(0);
    for (size_t i = 0; i < n; ++i) objective += std::sqrt(dist[i]);
    return kmeans_result(std::move(labels), std::move(centers), n_iter, objective);
}

}  // namespace vesk::variants
