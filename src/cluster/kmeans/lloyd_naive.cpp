// Lloyd's algorithm in its plain serial form: every iteration assigns each
// point to its nearest centre and rebuilds every centre from scratch as the
// mean of its members. Runs on the worker thread alone.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "cluster/kmeans/cluster_sums.hpp"
#include "cluster/kmeans/init/seeding.hpp"
#include "cluster/kmeans/lloyd_variants.hpp"
#include "cluster/kmeans/nearest_centre.hpp"
#include "cluster/kmeans/run_support.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk {

namespace {

constexpr const char* empty_cluster_warning = "Cluster has become empty, not handled in naive implementation!\n";

// Points per batch of the nearest-centre search.
constexpr size_t batch_points = 256;

// The nearest centre of x among those at a distance below +inf (lowest
// index among equals, NaN never wins). A point that has none (NaN or
// infinite coordinates, or distances that overflow) joins cluster 0 with its
// distance to centre 0, as in the rest of the family, instead of being left
// without a cluster.
template <class T>
std::pair<uint64_t, T> nearest_finite(const Matrix<T>& centers, const T* x) {
    const size_t d = centers.cols;
    uint64_t best = centers.rows;
    T best_distance = std::numeric_limits<T>::infinity();
    for (size_t c = 0; c < centers.rows; ++c) {
        const T dist = sqdist(x, centers.row(c), d);
        if (dist < best_distance) {
            best = c;
            best_distance = dist;
        }
    }
    if (best == centers.rows) return {0, sqdist(x, centers.row(0), d)};
    return {best, best_distance};
}

// Assigns every point; returns (inertia, number of changed labels).
template <class T>
std::pair<T, uint64_t> assign(const MatrixView<T>& rows, const Matrix<T>& centers, std::span<uint64_t> labels) {
    const size_t n = rows.rows;
    const size_t k = centers.rows;
    T inertia = T(0);
    uint64_t changed = 0;
    if (k == 0) {  // no centre: every point keeps label 0 at distance +inf
        for (size_t i = 0; i < n; ++i) inertia += std::numeric_limits<T>::infinity();
        return {inertia, 0};
    }
    const PackedCentres<T> packed = pack_centres(centers);
    uint64_t nearest[batch_points];
    T best[batch_points];
    for (size_t lo = 0; lo < n; lo += batch_points) {
        throw_if_interrupted();
        const size_t count = std::min(batch_points, n - lo);
        nearest_centres(packed, SumOrder::eight_lane, rows.row(lo), count, nearest, best);
        for (size_t p = 0; p < count; ++p) {
            // The search keeps centre 0 when its distance is NaN; here a NaN
            // or infinite best defers to the finite candidates.
            if (!(best[p] < std::numeric_limits<T>::infinity()))
                std::tie(nearest[p], best[p]) = nearest_finite(centers, rows.row(lo + p));
            if (nearest[p] != labels[lo + p]) {
                labels[lo + p] = nearest[p];
                changed += 1;
            }
            inertia += best[p];
        }
    }
    return {inertia, changed};
}

}  // namespace

template <class T>
KMeansResult<T> run_lloyd_naive(KMeansJob<T> job) {
    const uint64_t max_iter = job.params->max_iter;
    const size_t n = job.data.rows;
    const size_t d = job.data.cols;
    const size_t k = job.k;
    const T tol = job.tol;

    Matrix<T> storage;
    const MatrixView<T> rows = to_standard_layout(job.data, storage);
    KMeansResult<T> result;
    result.centers = centre_array<T>(k, d);
    init_centers<T>(job.init, rows, result.centers, k);
    poll_or_stop();

    // Label k: no cluster yet, so the first assignment changes every label.
    result.labels.assign(n, k);
    if (max_iter == 0) {
        result.objective = std::numeric_limits<T>::infinity();
        result.n_iter = 0;
        return result;
    }
    if (n == 0) {
        poll_or_stop();
        result.objective = T(0);
        result.n_iter = 1;
        return result;
    }

    uint64_t iteration = 0;
    for (;;) {
        poll_or_stop();
        throw_if_interrupted();
        const CentreShiftTest<T> shift(tol, result.centers);
        iteration += 1;

        const auto [inertia, changed] = assign<T>(rows, result.centers, result.labels);
        result.objective = inertia;
        if (changed == 0) break;

        // An emptied cluster is not repaired: its centre is the zero vector.
        const auto every_point = [](size_t) { return true; };
        const std::vector<uint64_t> counts =
            means_of_members(rows, std::span<const uint64_t>(result.labels), result.centers, every_point);
        for (const uint64_t count : counts)
            if (count == 0) result.stdout_text += empty_cluster_warning;
        if (shift.converged(result.centers)) break;
        if (iteration == max_iter) break;
    }
    result.n_iter = iteration;
    return result;
}

template KMeansResult<float> run_lloyd_naive<float>(KMeansJob<float>);
template KMeansResult<double> run_lloyd_naive<double>(KMeansJob<double>);

}  // namespace vesk
