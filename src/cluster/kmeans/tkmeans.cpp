// Trimmed k-means: Lloyd's algorithm in which, after every assignment, only
// the points nearest their centres are kept and move the centres; the
// farthest ones (a share or a number of them, set by alpha) are trimmed for
// that iteration. Every point still gets the label of its nearest centre.
// Runs on the worker thread alone.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/total_order.hpp"
#include "cluster/kmeans/cluster_sums.hpp"
#include "cluster/kmeans/init/seeding.hpp"
#include "cluster/kmeans/lloyd_variants.hpp"
#include "cluster/kmeans/nearest_centre.hpp"
#include "cluster/kmeans/run_support.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk {

namespace {

constexpr size_t batch_points = 256;

// floor(v) as an unsigned 64-bit count, saturating (NaN gives 0).
template <class F>
uint64_t saturating_count(F v) {
    const F f = std::floor(v);
    if (!(f >= F(0))) return 0;
    if (f >= F(18446744073709551616.0)) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(f);
}

// Points kept per iteration. From 1 on, alpha counts the trimmed points;
// below 1 it is their share of n, taken in float32 and applied in T (so the
// two element types may differ by one). Negative alpha trims nothing; NaN
// keeps nothing.
template <class T>
uint64_t keep_count(float alpha, uint64_t n) {
    const float a = alpha < 0.0f ? 0.0f : alpha;
    if (a >= 1.0f) {
        const uint64_t trimmed = saturating_count(a);
        return trimmed > n ? 0 : n - trimmed;
    }
    const float share = std::fmin(a, 1.0f);  // a NaN gives 1
    const T kept = (T(1) - static_cast<T>(share)) * static_cast<T>(n);
    return std::min<uint64_t>(saturating_count(kept), n);
}

// Nearest centre of every point (lowest index among equals; NaN never wins,
// a NaN for centre 0 keeps centre 0) and its squared distance.
template <class T>
void assign(const MatrixView<T>& rows, const Matrix<T>& centers, std::span<uint64_t> labels, std::span<T> distances) {
    const size_t n = rows.rows;
    const PackedCentres<T> packed = pack_centres(centers);
    for (size_t lo = 0; lo < n; lo += batch_points) {
        throw_if_interrupted();
        const size_t count = std::min(batch_points, n - lo);
        nearest_centres(packed, SumOrder::eight_lane, rows.row(lo), count, labels.data() + lo, distances.data() + lo);
    }
}

// Keeps the `keep` points of smallest distance: a stable sort of the point
// indices under the total order (NaN after every number), so equal
// distances keep the lower index and NaN distances are trimmed first.
template <class T>
void mark_kept(std::span<const T> distances, uint64_t keep, std::vector<unsigned char>& kept) {
    const size_t n = distances.size();
    if (keep >= n) {
        std::fill(kept.begin(), kept.end(), 1);
        return;
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return nan_last_less(distances[a], distances[b]); });
    std::fill(kept.begin(), kept.end(), 0);
    for (size_t t = 0; t < keep; ++t) kept[order[t]] = 1;
}

}  // namespace

template <class T>
KMeansResult<T> run_tkmeans(KMeansJob<T> job, float alpha) {
    const size_t k = job.k;
    if (k == 0) throw InternalFault("assertion failed: k > 0");
    const uint64_t max_iter = job.params->max_iter;
    const size_t n = job.data.rows;
    const size_t d = job.data.cols;
    const T tol = job.tol;

    Matrix<T> storage;
    const MatrixView<T> rows = to_standard_layout(job.data, storage);
    Matrix<T> centers = centre_array<T>(k, d);
    init_centers<T>(job.init, rows, centers, k);
    poll_or_stop();

    std::vector<uint64_t> labels(n, 0), previous_labels;
    std::vector<T> distances(n);
    std::vector<unsigned char> kept(n, 1), previous_kept;
    const uint64_t keep = keep_count<T>(alpha, n);

    uint64_t iteration = 0;
    for (;;) {
        throw_if_interrupted();
        assign<T>(rows, centers, labels, distances);
        mark_kept<T>(distances, keep, kept);
        iteration += 1;
        // Same labels and same kept points: the centres would not move.
        if (iteration >= 2 && labels == previous_labels && kept == previous_kept) break;
        previous_labels = labels;
        previous_kept = kept;

        const CentreShiftTest<T> shift(tol, centers);
        const auto is_kept = [&](size_t i) { return kept[i] != 0; };
        means_of_members(rows, std::span<const uint64_t>(labels), centers, is_kept);
        if (shift.converged(centers)) break;
        if (iteration >= max_iter) break;
    }

    // Trimmed points count too.
    T objective = T(0);
    for (const T v : distances) objective += v;

    return kmeans_result(std::move(labels), std::move(centers), iteration, objective);
}

template KMeansResult<float> run_tkmeans<float>(KMeansJob<float>, float);
template KMeansResult<double> run_tkmeans<double>(KMeansJob<double>, float);

}  // namespace vesk
