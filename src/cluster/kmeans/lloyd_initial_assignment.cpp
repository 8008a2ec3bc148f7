/*
 * Seeds the centres, gives every point a first label, and builds per-cluster counts, coordinate
 * sums and the inertia that Lloyd-style runs start from. With a weighted seeding the seeding
 * writes the labels and each point's distance, so only the totals are built from them; otherwise
 * the centres are seeded and each point's nearest centre is searched in batches. Each chunk of
 * labels from par_point_chunk_map yields its own totals, which are then added into the shared
 * counts and sums one chunk after another. lloyd_start sizes the working state that
 * lloyd_initial_assignment checks before any work.
 */
#include <algorithm>
#include <cstdint>
#include <limits>

#include "api/errors.hpp"
#include "api/parallel.hpp"
#include "cluster/kmeans/init/seeding.hpp"
#include "cluster/kmeans/lloyd.hpp"
#include "cluster/kmeans/cluster_sums.hpp"
#include "cluster/kmeans/nearest_centre.hpp"
#include "cluster/kmeans/run_support.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk {

namespace {

// Points per batch of the nearest-centre search.
constexpr size_t block_points = 256;

template <class T>
LloydChunkTotals<T> empty_totals(size_t k, size_t d) {
    return {std::vector<uint64_t>(k, 0), std::vector<T>(k * d, T(0)), T(0)};
}

// Adds point x into row c of a flat row-major k x d sum block; c is not checked against k here.
template <class T>
void add_row(std::vector<T>& sums, size_t c, size_t d, const T* x) {
    T* row = sums.data() + c * d;
    for (size_t j = 0; j < d; ++j) row[j] += x[j];
}

// Labels came from the seeding: only counts, sums and inertia are built.
template <class T>
std::vector<LloydChunkTotals<T>> accumulate_seeded(const MatrixView<T>& rows, size_t k, std::span<uint64_t> labels,
                                                   std::span<const T> seeding_distances) {
    const size_t d = rows.cols;
    return par_point_chunk_map(labels, [&](size_t, std::span<uint64_t> chunk) {
        LloydChunkTotals<T> t = empty_totals<T>(k, d);
        // A chunk is a subspan of labels, so its offset from the start of labels is the global
        // index of its first point, used for rows and seeding_distances.
        const size_t offset = static_cast<size_t>(chunk.data() - labels.data());
        for (size_t p = 0; p < chunk.size(); ++p) {
            const size_t i = offset + p;
            const uint64_t c = chunk[p];
            // A seeded label at or above k would index past counts and sums, so it is rejected
            // before either is touched.
            if (c >= k) throw InternalFault("index out of bounds: label not below k");
            t.counts[c] += 1;
            add_row(t.sums, c, d, rows.row(i));
            t.inertia += seeding_distances[i];
        }
        return t;
    });
}

// Nearest centre of every point by the plain coordinate-order distances,
// found block by block without an n x k distance matrix.
template <class T>
std::vector<LloydChunkTotals<T>> assign_from_distances(const MatrixView<T>& rows, const Matrix<T>& centers, size_t k,
                                                       std::span<uint64_t> labels) {
    const size_t d = rows.cols;
    // Points with no centres is an error; with no points the check is skipped.
    if (rows.rows != 0 && k == 0) throw InternalFault("index out of bounds: the len is 0 but the index is 0");
    const PackedCentres<T> packed = pack_centres(centers);
    return par_point_chunk_map(labels, [&](size_t, std::span<uint64_t> chunk) {
        LloydChunkTotals<T> t = empty_totals<T>(k, d);
        const size_t offset = static_cast<size_t>(chunk.data() - labels.data());
        // One batch's distances live on the stack; a chunk of 600 points runs batches of 256, 256
        // and 88.
        T best[block_points];
        for (size_t lo = 0; lo < chunk.size(); lo += block_points) {
            const size_t m = std::min(block_points, chunk.size() - lo);
            // The nearest labels are written straight into the chunk, and the plain sum order adds
            // each distance's terms in coordinate order.
            nearest_centres(packed, SumOrder::plain, rows.row(offset + lo), m, chunk.data() + lo, best);
            for (size_t p = 0; p < m; ++p) {
                const uint64_t b = chunk[lo + p];
                t.counts[b] += 1;
                add_row(t.sums, b, d, rows.row(offset + lo + p));
                t.inertia += best[p];
            }
        }
        return t;
    });
}

}  // namespace

template <class T>
T lloyd_initial_assignment(InitMethod<T>& init, const MatrixView<T>& data, uint64_t k, Matrix<T>& centers,
                           std::span<uint64_t> labels, std::span<uint64_t> counts, Matrix<T>& sums) {
    const size_t n = data.rows;
    const size_t d = data.cols;
    // Every output buffer must already be sized for n points, k clusters and d coordinates.
    if (labels.size() != n || counts.size() != k || sums.rows != k || sums.cols != d)
        throw InternalFault("working state does not match the data");
    Matrix<T> storage;
    const MatrixView<T> rows = to_standard_layout(data, storage);

    std::vector<LloydChunkTotals<T>> chunks;
    if (is_weighted(init)) {
        // Each point's distance starts at +inf before the seeding fills distances and labels
        // together.
        std::vector<T> seeding_distances(n, std::numeric_limits<T>::infinity());
        init_centers_with_assignment<T>(init, rows, centers, k, seeding_distances, labels);
        chunks = accumulate_seeded<T>(rows, k, labels, seeding_distances);
    } else {
        init_centers<T>(init, rows, centers, k);
        chunks = assign_from_distances<T>(rows, centers, k, labels);
    }

    T inertia = T(0);
    // Chunk totals are folded in their vector order into the caller's counts and sums.
    for (const LloydChunkTotals<T>& t : chunks) {
        add_chunk_sums<T>(sums, counts, t.sums, t.counts);
        inertia += t.inertia;
    }
    return inertia;
}

template <class T>
LloydStart<T> lloyd_start(KMeansJob<T>& job) {
    const size_t n = job.data.rows;
    const size_t d = job.data.cols;
    const size_t k = job.k;
    LloydStart<T> s;
    s.rows = to_standard_layout(job.data, s.storage);
    s.centers = centre_array<T>(k, d);
    s.sums = Matrix<T>(k, d);
    s.counts.assign(k, 0);
    s.labels.assign(n, 0);
    // The start's containers are passed in place, so the first assignment fills s directly.
    s.inertia = lloyd_initial_assignment<T>(job.init, s.rows, k, s.centers, s.labels, s.counts, s.sums);
    return s;
}

template LloydStart<float> lloyd_start<float>(KMeansJob<float>&);
template LloydStart<double> lloyd_start<double>(KMeansJob<double>&);
template float lloyd_initial_assignment<float>(InitMethod<float>&, const MatrixView<float>&, uint64_t, Matrix<float>&,
                                               std::span<uint64_t>, std::span<uint64_t>, Matrix<float>&);
template double lloyd_initial_assignment<double>(InitMethod<double>&, const MatrixView<double>&, uint64_t,
                                                 Matrix<double>&, std::span<uint64_t>, std::span<uint64_t>,
                                                 Matrix<double>&);

}  // namespace vesk
