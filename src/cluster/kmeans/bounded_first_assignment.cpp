// The first assignments of the bound-accelerated family. After k-means++
// or k-geometric++ the seeding's own distances become the bounds; after the
// other initialisations the point-to-centre distances (plain coordinate
// order) are computed inside each chunk, a block of packed centres at a
// time (the Hamerly family keeping only the two nearest) or a block of
// points at a time (Elkan), so no k x n matrix is ever held.
#include <algorithm>
#include <cmath>
#include <limits>

#include "cluster/kmeans/bounded_frame.hpp"
#include "cluster/kmeans/init/seeding.hpp"
#include "cluster/kmeans/init/weighted_seeding.hpp"
#include "math/kernels.hpp"

namespace vesk {

namespace {

// Points per block of distances.
constexpr size_t block_points = 64;

// f(point, distances to all k centres) for every point of [begin, end).
// Stops early once the call is cancelled (the map then fails with
// "interrupted" and nothing of the chunk is used).
template <class T, class F>
void for_each_distance_row(const Frame<T>& f, size_t begin, size_t end, std::vector<T>& block, F&& visit) {
    const MatrixView<T> centres = f.centers.view();
    const CancelToken* token = current_cancel_token();
    for (size_t lo = begin; lo < end; lo += block_points) {
        if (token->is_set()) return;
        const size_t m = std::min(block_points, end - lo);
        const MatrixView<T> points = MatrixView<T>::row_major(f.rows.row(lo), m, f.d);
        const std::span<T> out(block.data(), m * f.k);
        math::point_center_sq_distances<T>(points, centres, f.d, out);
        for (size_t p = 0; p < m; ++p) visit(lo + p, block.data() + p * f.k);
    }
}

}  // namespace

template <class T>
void hamerly_first_assignment(Frame<T>& f, InitMethod<T>& init, std::span<std::pair<T, T>> bounds,
                              std::span<uint64_t> second_labels) {
    const size_t k = f.k, d = f.d;
    uint64_t* first_label = f.labels.data();
    std::vector<ChunkTotals<T>> totals;
    if (is_weighted(init)) {
        // Labels, second labels and both squared distances come from the seeding.
        init_centers_with_two_nearest<T>(init, f.rows, f.centers, k, bounds, f.labels, second_labels);
        totals = par_chunk_map(std::span<uint64_t>(f.labels), bounds, 1,
                               [&](size_t, std::span<uint64_t> labels, std::span<std::pair<T, T>> pairs) {
                                   ChunkTotals<T> t(k, d);
                                   const size_t offset = static_cast<size_t>(labels.data() - first_label);
                                   for (size_t p = 0; p < labels.size(); ++p) {
                                       pairs[p] = {std::sqrt(pairs[p].first), std::sqrt(pairs[p].second)};
                                       t.add(labels[p], f.rows.row(offset + p), d);
                                   }
                                   return t;
                               });
    } else {
        init_centers<T>(init, f.rows, f.centers, k);
        const PackedCentres<T> packed = pack_centres(f.centers);
        totals = par_chunk_map(
            std::span<uint64_t>(f.labels), bounds, 1,
            [&](size_t, std::span<uint64_t> labels, std::span<std::pair<T, T>> pairs) {
                ChunkTotals<T> t(k, d);
                const size_t offset = static_cast<size_t>(labels.data() - first_label);
                const CancelToken* token = current_cancel_token();
                for (size_t i = offset; i < offset + labels.size(); ++i) {
                    if ((i & 63) == 0 && token->is_set()) break;
                    // The two nearest in the order (distance, index): the
                    // lowest index wins ties, NaN never wins.
                    const TwoBest<T> two = nearest_two_centres(packed, SumOrder::plain, f.rows.row(i), k);
                    if (two.best == k)
                        throw InternalFault(
                            "index out of bounds: a point has no nearest centre (no distance below infinity)");
                    labels[i - offset] = two.best;
                    second_labels[i] = two.second;
                    pairs[i - offset] = {std::sqrt(two.best_value), std::sqrt(two.second_value)};
                    t.add(two.best, f.rows.row(i), d);
                }
                return t;
            });
    }
    merge_totals(totals, f);
}

template <class T>
void elkan_first_assignment(Frame<T>& f, InitMethod<T>& init, std::span<T> lower_bounds) {
    const size_t k = f.k, d = f.d;
    const T inf = std::numeric_limits<T>::infinity();
    uint64_t* first_label = f.labels.data();
    std::vector<ChunkTotals<T>> totals;
    if (is_weighted(init)) {
        // The seeding's distance to every centre becomes the bound row.
        init_centers_with_distances(init, f.rows, f.centers, k, [&](size_t i, size_t c, T d2) {
            lower_bounds[i * k + c] = std::sqrt(d2);
        });
        totals = par_chunk_map(std::span<uint64_t>(f.labels), lower_bounds, k,
                               [&](size_t, std::span<uint64_t> labels, std::span<T> rows) {
                                   ChunkTotals<T> t(k, d);
                                   const size_t offset = static_cast<size_t>(labels.data() - first_label);
                                   for (size_t p = 0; p < labels.size(); ++p) {
                                       const T* row = rows.data() + p * k;
                                       uint64_t best = k;
                                       T value = inf;
                                       for (size_t c = 0; c < k; ++c)
                                           if (row[c] < value) {
                                               best = c;
                                               value = row[c];
                                           }
                                       // No finite distance at all: cluster 0, as after the other starts.
                                       if (best == k) best = 0;
                                       labels[p] = best;
                                       t.add(best, f.rows.row(offset + p), d);
                                   }
                                   return t;
                               });
    } else {
        init_centers<T>(init, f.rows, f.centers, k);
        totals = par_chunk_map(std::span<uint64_t>(f.labels), lower_bounds, k,
                               [&](size_t, std::span<uint64_t> labels, std::span<T> rows) {
                                   ChunkTotals<T> t(k, d);
                                   std::vector<T> block(block_points * k);
                                   const size_t offset = static_cast<size_t>(labels.data() - first_label);
                                   for_each_distance_row(f, offset, offset + labels.size(), block,
                                                         [&](size_t i, const T* dist) {
                                                             T* row = rows.data() + (i - offset) * k;
                                                             uint64_t best = 0;
                                                             T value = inf;
                                                             for (size_t c = 0; c < k; ++c) {
                                                                 row[c] = std::sqrt(dist[c]);
                                                                 if (row[c] < value) {
                                                                     best = c;
                                                                     value = row[c];
                                                                 }
                                                             }
                                                             labels[i - offset] = best;
                                                             t.add(best, f.rows.row(i), d);
                                                         });
                                   return t;
                               });
    }
    merge_totals(totals, f);
}

#define VESK_BOUNDED_FIRST(T)                                                                                   \
    template void hamerly_first_assignment<T>(Frame<T>&, InitMethod<T>&, std::span<std::pair<T, T>>,            \
                                              std::span<uint64_t>);                                            \
    template void elkan_first_assignment<T>(Frame<T>&, InitMethod<T>&, std::span<T>);
VESK_BOUNDED_FIRST(float)
VESK_BOUNDED_FIRST(double)

}  // namespace vesk
