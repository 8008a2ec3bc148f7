/*
 * Runs Lloyd's algorithm incrementally, starting from lloyd_start's first assignment. Each
 * iteration turns the running coordinate sums into means, packs the centres and reassigns the
 * points in parallel chunks. Each chunk reports only what the points that switched cluster
 * changed, and those deltas are folded into the shared sums and counts, so the sums are never
 * rebuilt from scratch. The loop stops when centre_shift_converged reports convergence, when no
 * label changes, when there are no points, or when max_iter is reached.
 */
#include "cluster/kmeans/lloyd.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/parallel.hpp"
#include "cluster/kmeans/cluster_sums.hpp"
#include "cluster/kmeans/nearest_centre.hpp"
#include "cluster/kmeans/run_support.hpp"
#include "cluster/kmeans/util.hpp"
#include "math/unroll.hpp"

namespace vesk {

namespace {

// What one chunk of points changed in an iteration: only the points that
// moved touch the sums. Count deltas wrap around, so adding them to the
// counts gives the exact new counts.
template <class T>
struct LloydChunkDelta {
    // A moving point's row is subtracted from its old cluster's row and added to its new cluster's
    // row; clusters nobody left or joined stay zero.
    std::vector<T> sums;             // k x d
    // For example, a cluster that loses one point holds 2^64-1 here, and adding that to a count of
    // 5 wraps to 4.
    std::vector<uint64_t> counts;    // k
    uint64_t changed = 0;
    // Sum of the search's best distance for every point in the chunk, whether or not it moved.
    T inertia = T(0);
};

// Points per batch of the nearest-centre search.
constexpr size_t batch_points = 256;

// Reassigns the points of one chunk to their nearest centre.
template <class T>
LloydChunkDelta<T> lloyd_iterate_chunk(const MatrixView<T>& rows, const PackedCentres<T>& centres, size_t offset,
                                       std::span<uint64_t> labels) {
    const size_t d = rows.cols;
    const size_t k = centres.k;
    LloydChunkDelta<T> delta{std::vector<T>(k * d, T(0)), std::vector<uint64_t>(k, 0), 0, T(0)};
    uint64_t nearest[batch_points];
    T best[batch_points];
    // A 600-point chunk runs batches of 256, 256 and 88. Rows are addressed as offset + lo because
    // labels is only this chunk's slice of the labels.
    for (size_t lo = 0; lo < labels.size(); lo += batch_points) {
        const size_t count = std::min(batch_points, labels.size() - lo);
        nearest_centres(centres, SumOrder::eight_lane, rows.row(offset + lo), count, nearest, best);
        for (size_t p = 0; p < count; ++p) {
            const uint64_t a = labels[lo + p];
            const uint64_t b = nearest[p];
            delta.inertia += best[p];
            if (b == a) continue;
            if (a >= k) throw InternalFault("index out of bounds: label not below k");
            labels[lo + p] = b;
            delta.counts[a] -= 1;
            delta.counts[b] += 1;
            const T* x = rows.row(offset + lo + p);
            T* from = delta.sums.data() + a * d;
            T* to = delta.sums.data() + b * d;
            for (size_t j = 0; j < d; ++j) {
                from[j] -= x[j];
                to[j] += x[j];
            }
            delta.changed += 1;
        }
    }
    return delta;
}

}  // namespace

template <class T>
KMeansResult<T> run_lloyd(KMeansJob<T> job) {
    const uint64_t max_iter = job.params->max_iter;
    const size_t n = job.data.rows;
    const size_t d = job.data.cols;
    const size_t k = job.k;
    const T tol = job.tol;

    // Points are read as contiguous rows; strided input is copied once.
    LloydStart<T> start = lloyd_start(job);
    const MatrixView<T> rows = start.rows;
    Matrix<T>& centers = start.centers;
    Matrix<T>& sums = start.sums;
    std::vector<uint64_t>& counts = start.counts;
    std::vector<uint64_t>& labels = start.labels;
    T& inertia = start.inertia;
    std::vector<T> buffer(d);
    poll_or_stop();

    auto finish = [&](uint64_t n_iter) {
        return kmeans_result(std::move(labels), std::move(centers), n_iter, inertia);
    };
    // A max_iter of 0 or 1 returns the first assignment with its initial centres, counted as one
    // iteration.
    if (max_iter < 2) return finish(1);

    uint64_t iteration = 1;
    for (;;) {
        throw_if_interrupted();
        const bool shift_test = tol > T(0);
        const T norm = shift_test ? frobenius_norm(centers) : T(0);

        // Each non-empty cluster's centre becomes the mean of its members;
        // empty clusters keep their centre.
        T moved = T(0);
        for (size_t c = 0; c < k; ++c) {
            if (counts[c] == 0) continue;
            mean_from_sums(sums, c, counts[c], std::span<T>(buffer));
            const std::span<T> centre = matrix_row_mut(centers, c);
            // The squared movements are summed only when a tolerance is set, so that shift is the
            // Frobenius distance between the old and new centres.
            if (shift_test && d > 0) moved += sqdist(centre.data(), buffer.data(), d);
            std::copy(buffer.begin(), buffer.end(), centre.begin());
        }
        const T shift = std::sqrt(moved);
        iteration += 1;
        // After this break the centres are the new means, while the labels and inertia still
        // belong to the previous centres.
        if (centre_shift_converged(tol, norm, shift)) break;

        const PackedCentres<T> packed = pack_centres(centers);
        const std::span<uint64_t> all_labels(labels);
        std::vector<LloydChunkDelta<T>> deltas =
            par_point_chunk_map(all_labels, [&](size_t, std::span<uint64_t> chunk) {
                // The chunk's row offset is its start position within labels, recovered by pointer
                // difference.
                return lloyd_iterate_chunk<T>(rows, packed, static_cast<size_t>(chunk.data() - labels.data()),
                                              chunk);
            });
        poll_or_stop();

        // The deltas are merged in chunk order. The inertia replaces the previous value and covers
        // this assignment only.
        inertia = T(0);
        uint64_t changed = 0;
        for (const LloydChunkDelta<T>& delta : deltas) {
            add_chunk_sums<T>(sums, counts, delta.sums, delta.counts);
            inertia += delta.inertia;
            changed += delta.changed;
        }
        // Breaking here skips the next mean update, so the returned labels, counts and inertia
        // match the centres the points were just assigned to.
        if (n == 0 || changed == 0 || iteration == max_iter) break;
    }
    return finish(iteration);
}

template KMeansResult<float> run_lloyd<float>(KMeansJob<float>);
template KMeansResult<double> run_lloyd<double>(KMeansJob<double>);

}  // namespace vesk
