// What the six bound-accelerated k-means drivers share: the state every run
// owns, the per-chunk results and their merge in chunk order, the centre
// update with its movement statistics, the pass over the points (chunked on
// the pool, or serial with in-place updates) and the driver loop itself.
//
// A variant V supplies its own per-point bounds and steps:
//   V(Frame<T>&)                         allocates its state
//   void first_assignment(Frame<T>&, InitMethod<T>&)
//   void prepare(Frame<T>&)              between the centre update and the pass
//   uint64_t pass(Frame<T>&)             returns the number of changed labels
//   void observe(const Frame<T>&) const  hands its bounds to the options' observer
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/matrix.hpp"
#include "api/parallel.hpp"
#include "api/pool.hpp"
#include "cluster/kmeans/bounded.hpp"
#include "cluster/kmeans/cluster_sums.hpp"
#include "cluster/kmeans/init/init_method.hpp"
#include "cluster/kmeans/nearest_centre.hpp"
#include "cluster/kmeans/point_blocks.hpp"
#include "cluster/kmeans/result.hpp"
#include "cluster/kmeans/search_first.hpp"
#include "cluster/kmeans/top_two.hpp"
#include "cluster/kmeans/util.hpp"
#include "math/unroll.hpp"

namespace vesk {

// a * b elements of `bytes` each, or std::bad_alloc when that cannot exist.
inline size_t checked_elements(size_t a, size_t b, size_t bytes) {
    if (a != 0 && b > std::numeric_limits<size_t>::max() / a / bytes) throw std::bad_alloc();
    return a * b;
}

// How far each centre moved in the latest update (0 for an empty cluster)
// and the largest of those movements.
template <class T>
struct CentreMoves {
    std::vector<T> movement;
    LargestMoves<T> largest;

    // What the lower bound of a point of cluster a loses.
    T other_than(uint64_t a) const { return largest.other_than(a); }
};

template <class T>
struct Frame {
    const BoundedOptions<T>& options;
    MatrixView<T> rows;  // n x d, row-major
    size_t n, d, k;
    Matrix<T> centers;
    Matrix<T> sums;
    std::vector<uint64_t> counts;
    std::vector<uint64_t> labels;
    CentreMoves<T> moves;
    std::vector<T> buffer;  // the new centre during the update
    uint64_t distances = 0;
    PackedCentres<T> packed;  // the centres for the passes' full scans, packed after each update
    bool search_first_pays = false;  // the last pass's verdict (SearchFirst)
    bool balance;                    // whether the next pass balances its points (bounded_pass)

    // Squared distances from x to every centre into out[0..k), each equal
    // to sqdist(x, centre) but measured a block of centres at a time.
    void distances_to_all(const T* x, T* out) const { centre_distances(packed, x, out); }

    // The same into `row` (a sink's scratch, resized to k) when a scan is to
    // measure at least a quarter of the centres (then all of them a block at
    // a time cost less than those one by one), else null.
    // With `smallest4`, also the four smallest distances (centre_distances).
    const T* distances_for_scan(const T* x, size_t to_measure, std::vector<T>& row, T* smallest4 = nullptr) const {
        return to_measure * 4 < k ? nullptr : distances_into(x, row, smallest4);
    }

    // Every distance into `row`, resized to k.
    const T* distances_into(const T* x, std::vector<T>& row, T* smallest4 = nullptr) const {
        row.resize(k);
        centre_distances(packed, x, row.data(), smallest4);
        return row.data();
    }

    // Arrays that cannot exist (k x d centres, k counts, n bound pairs) are
    // refused before anything is allocated.
    static size_t checked_cols(size_t n, size_t k, size_t d) {
        require_centre_matrix_fits<T>(k, d);
        checked_elements(k, 1, sizeof(uint64_t));
        checked_elements(n, 2, sizeof(double));  // the widest per-point array: a pair of bounds
        return d;
    }

    Frame(const BoundedOptions<T>& o, const MatrixView<T>& r, size_t clusters)
        : options(o), rows(r), n(r.rows), d(r.cols), k(clusters),
          centers(k, checked_cols(n, k, d)), sums(k, d), counts(k, 0), labels(n, 0),
          moves{std::vector<T>(k, T(0))}, buffer(d, T(0)), balance(balance_pays(n, k, d, n)) {}

    // Balancing pays where the searches bring the mean work of a point to
    // some 64 distance terms or more; before the first pass, as though
    // every point searched.
    static bool balance_pays(uint64_t searched, size_t k, size_t d, size_t n) {
        return static_cast<double>(searched) * static_cast<double>(k) * static_cast<double>(d) >=
               64.0 * static_cast<double>(n);
    }
};

// Counts and coordinate sums of one chunk of a first assignment.
template <class T>
struct ChunkTotals {
    std::vector<uint64_t> counts;
    std::vector<T> sums;  // k x d

    ChunkTotals() = default;
    ChunkTotals(size_t k, size_t d) : counts(k, 0), sums(k * d, T(0)) {}

    void add(uint64_t c, const T* x, size_t d) {
        if (c >= counts.size()) throw InternalFault("index out of bounds: label not below k");
        counts[c] += 1;
        T* row = sums.data() + c * d;
        for (size_t j = 0; j < d; ++j) row[j] += x[j];
    }
};

// What one chunk of a pass changed: only the points that moved touch the
// sums. Count deltas wrap around, so adding them gives the new counts.
template <class T>
struct ChunkDeltas {
    std::vector<T> sums;  // k x d
    std::vector<uint64_t> counts;
    uint64_t changed = 0;
    uint64_t distances = 0;
    size_t d = 0;
    SearchFirst search;
    std::vector<T> row;  // a step's distances to every centre

    ChunkDeltas() = default;
    ChunkDeltas(size_t k, size_t dims) : sums(k * dims, T(0)), counts(k, 0), d(dims) {}

    void move(uint64_t a, uint64_t b, const T* x) {
        counts[a] -= 1;
        counts[b] += 1;
        T* from = sums.data() + a * d;
        T* to = sums.data() + b * d;
        for (size_t j = 0; j < d; ++j) from[j] -= x[j];
        for (size_t j = 0; j < d; ++j) to[j] += x[j];
        changed += 1;
    }
};

// The serial pass moves points straight in the running counts and sums.
template <class T>
struct InPlaceMoves {
    Matrix<T>& sums;
    std::vector<uint64_t>& counts;
    uint64_t changed = 0;
    uint64_t distances = 0;
    SearchFirst search;
    std::vector<T> row;  // a step's distances to every centre

    void move(uint64_t a, uint64_t b, const T* x) {
        counts[a] -= 1;
        counts[b] += 1;
        const std::span<T> from = matrix_row_mut(sums, a), to = matrix_row_mut(sums, b);
        for (size_t j = 0; j < from.size(); ++j) from[j] -= x[j];
        for (size_t j = 0; j < to.size(); ++j) to[j] += x[j];
        changed += 1;
    }
};

// The sink of a balanced pass: a step rewrites the label of a point that
// moves and the record keeps the old one, for the moves to be gathered in
// point order afterwards.
template <class T>
struct MoveRecord {
    static constexpr uint64_t not_moved = UINT64_MAX;
    uint64_t* moved_from;  // per point
    size_t point = 0;      // the point being stepped
    uint64_t distances = 0;
    SearchFirst search;
    std::vector<T> row;  // a step's distances to every centre

    void move(uint64_t a, uint64_t, const T*) { moved_from[point] = a; }
};

template <class T>
void merge_totals(const std::vector<ChunkTotals<T>>& chunks, Frame<T>& f);

// Adds the deltas in chunk order; returns the number of changed labels.
template <class T>
uint64_t merge_deltas(const std::vector<ChunkDeltas<T>>& chunks, Frame<T>& f);

// Moves each non-empty cluster's centre to the mean of its members (sum
// times the reciprocal count) and records the movements; returns the
// Euclidean norm of all movements when `shift_test`, else 0.
template <class T>
T update_centers(Frame<T>& f, bool shift_test);

// First assignment of the Hamerly family: labels, the second-nearest
// centres and the (upper, lower) pair of exact distances to both.
template <class T>
void hamerly_first_assignment(Frame<T>& f, InitMethod<T>& init, std::span<std::pair<T, T>> bounds,
                              std::span<uint64_t> second_labels);

// First assignment of the Elkan pair: every entry of the n x k bound matrix
// is the exact distance, the label the first nearest centre.
template <class T>
void elkan_first_assignment(Frame<T>& f, InitMethod<T>& init, std::span<T> lower_bounds);

// The points in small blocks that the pool balances (a point's step may
// cost one distance or k), their moves then gathered chunk by chunk in
// point order, as a chunked pass would have made them.
template <class T, class B, class Step>
uint64_t balanced_pass(Frame<T>& f, std::span<B> bounds, size_t width, const SearchFirst& start,
                       SearchFirst& tally, Step& step) {
    std::vector<uint64_t> moved_from(f.n, MoveRecord<T>::not_moved);
    std::atomic<uint64_t> distances{0}, tested{0}, searched{0};
    for_point_blocks(
        f.n, [&] { return MoveRecord<T>{moved_from.data(), 0, 0, start}; },
        [&](MoveRecord<T>& record, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                record.point = i;
                step(i, f.labels[i], bounds.data() + i * width, record);
            }
            distances += std::exchange(record.distances, 0);
            tested += std::exchange(record.search.tested, 0);
            searched += std::exchange(record.search.searched, 0);
        });
    f.distances += distances.load();
    tally.tested += tested.load();
    tally.searched += searched.load();
    const uint64_t* first = f.labels.data();
    const std::vector<ChunkDeltas<T>> gathered =
        par_point_chunk_map(std::span<uint64_t>(f.labels), [&](size_t, std::span<uint64_t> labels) {
            ChunkDeltas<T> delta(f.k, f.d);
            const size_t offset = static_cast<size_t>(labels.data() - first);
            for (size_t p = 0; p < labels.size(); ++p)
                if (moved_from[offset + p] != MoveRecord<T>::not_moved)
                    delta.move(moved_from[offset + p], labels[p], f.rows.row(offset + p));
            return delta;
        });
    return merge_deltas(gathered, f);
}

// One pass: step(i, label, bound row, sink) for every point. Serial passes
// update the running sums in place; chunked and balanced ones merge
// per-chunk deltas, the same either way. A chunk stops early once the call
// is cancelled: the map then fails with "interrupted" and no delta is
// merged. The pass leaves its verdicts for the next one in the frame.
template <class T, class B, class Step>
uint64_t bounded_pass(Frame<T>& f, std::span<B> bounds, size_t width, bool serial, Step&& step) {
    const SearchFirst start{f.options.search_first.value_or(f.search_first_pays)};
    SearchFirst tally;
    uint64_t changed;
    if (serial) {
        InPlaceMoves<T> sink{f.sums, f.counts};
        sink.search = start;
        for (size_t i = 0; i < f.n; ++i) {
            if ((i & 255) == 255) throw_if_interrupted();
            step(i, f.labels[i], bounds.data() + i * width, sink);
        }
        f.distances += sink.distances;
        tally = sink.search;
        changed = sink.changed;
    } else if (f.options.balance.value_or(f.balance) && current_pool().threads() > 1) {
        changed = balanced_pass(f, bounds, width, start, tally, step);
    } else {
        // One chunk per thread, each moving its points as it goes: one
        // thread has nothing to balance, and where the steps cost little
        // the gathering of a balanced pass costs more than it saves.
        uint64_t* first_label = f.labels.data();
        const std::vector<ChunkDeltas<T>> deltas = par_chunk_map(
            std::span<uint64_t>(f.labels), bounds, width,
            [&](size_t, std::span<uint64_t> labels, std::span<B> chunk_bounds) {
                ChunkDeltas<T> delta(f.k, f.d);
                delta.search = start;
                const CancelToken* token = current_cancel_token();
                const size_t offset = static_cast<size_t>(labels.data() - first_label);
                for (size_t p = 0; p < labels.size(); ++p) {
                    if ((p & 255) == 255 && token->is_set()) break;
                    step(offset + p, labels[p], chunk_bounds.data() + p * width, delta);
                }
                return delta;
            });
        for (const ChunkDeltas<T>& delta : deltas) tally.add(delta.search);
        changed = merge_deltas(deltas, f);
    }
    f.search_first_pays = tally.verdict(f.k);
    // A pass that measured no own distance (Elkan's) keeps the choice.
    if (tally.tested > 0) f.balance = Frame<T>::balance_pays(tally.searched, f.k, f.d, f.n);
    return changed;
}

template <class T, class V>
KMeansResult<T> run_bounded_driver(KMeansJob<T>& job, const BoundedOptions<T>& options) {
    const uint64_t max_iter = job.params->max_iter;
    const T tol = job.tol;
    Matrix<T> storage;  // rows are read in place: strided input is copied once
    Frame<T> f(options, to_standard_layout(job.data, storage), job.k);
    V variant(f);

    variant.first_assignment(f, job.init);
    variant.observe(f);
    poll_or_stop();

    uint64_t iteration = 1;  // the first assignment counts as the first iteration
    if (max_iter >= 2) {
        for (;;) {
            throw_if_interrupted();
            const bool shift_test = tol > T(0);
            const T norm = shift_test ? frobenius_norm(f.centers) : T(0);
            const T shift = update_centers(f, shift_test);
            iteration += 1;
            if (centre_shift_converged(tol, norm, shift)) break;
            f.packed = pack_centres(f.centers, Scan::bounded_distances);
            variant.prepare(f);
            const uint64_t changed = variant.pass(f);
            poll_or_stop();
            variant.observe(f);
            if (changed == 0 || iteration == max_iter) break;
        }
    }
    if (options.stats) options.stats->distances = f.distances;
    return kmeans_result(std::move(f.labels), std::move(f.centers), iteration, std::nullopt);
}

// The drivers with options, one per source file.
template <class T>
KMeansResult<T> run_elkan_with(bool separation, KMeansJob<T>& job, const BoundedOptions<T>& options);
template <class T>
KMeansResult<T> run_hamerly_with(bool separation, KMeansJob<T>& job, const BoundedOptions<T>& options);
template <class T>
KMeansResult<T> run_exponion_with(KMeansJob<T>& job, const BoundedOptions<T>& options);
template <class T>
KMeansResult<T> run_shallot_with(KMeansJob<T>& job, const BoundedOptions<T>& options);

}  // namespace vesk
