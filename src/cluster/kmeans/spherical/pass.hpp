// What every spherical form does around its per-point passes: the cluster
// counts and sums a chunk gathers (or their changes), merged on the
// calling thread in chunk order; the cancel test inside a chunk; the check
// that there are centres to assign points to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/matrix.hpp"
#include "api/parallel.hpp"
#include "api/pool.hpp"
#include "cluster/kmeans/point_blocks.hpp"

namespace vesk::spherical {

// Counts and coordinate sums per cluster: the running totals of a run, or
// what one chunk adds to them in a pass (counts then wrap below zero, and
// the wrapping addition of the merge restores the true count). A chunk's
// sum rows are made when first touched; an untouched row would add only
// +0, which changes no sum (sums start at +0 and never become -0).
template <class T>
struct ClusterTotals {
    size_t d = 0;
    std::vector<uint64_t> counts;
    std::vector<std::vector<T>> sums;
    uint64_t changed = 0;  // labels changed in the pass
    T similarity = T(0);   // Lloyd: the pass's similarity sum

    ClusterTotals() = default;
    ClusterTotals(size_t k, size_t d_) : d(d_), counts(k, 0), sums(k) {}

    T* row(size_t j) {
        if (sums[j].empty() && d > 0) sums[j].assign(d, T(0));
        return sums[j].data();
    }
    template <class Cursor>
    void join(size_t j, const Cursor& x) {
        counts[j] += 1;
        x.add_to(row(j));
    }
    template <class Cursor>
    void move(size_t from, size_t to, const Cursor& x) {
        counts[from] -= 1;
        counts[to] += 1;
        x.subtract_from(row(from));
        x.add_to(row(to));
        ++changed;
    }
};

// The running totals as a k x d matrix, the form the centre updates read.
template <class T>
struct RunningTotals {
    std::vector<uint64_t> counts;
    Matrix<T> sums;
    RunningTotals(size_t k, size_t d) : counts(k, 0), sums(k, d) {}
};

// Adds the chunks' totals into the running ones in chunk order; returns
// the pass's changed labels and similarity sum (from +0, in chunk order).
template <class T>
ClusterTotals<T> merge_chunks(RunningTotals<T>& running, const std::vector<ClusterTotals<T>>& parts) {
    ClusterTotals<T> pass;
    const size_t d = running.sums.cols;
    for (const ClusterTotals<T>& part : parts) {
        for (size_t j = 0; j < part.counts.size(); ++j) {
            running.counts[j] += part.counts[j];
            if (part.sums[j].empty()) continue;
            T* sum = running.sums.row(j);
            for (size_t c = 0; c < d; ++c) sum[c] = sum[c] + part.sums[j][c];
        }
        pass.changed += part.changed;
        pass.similarity += part.similarity;
    }
    return pass;
}

// Inside a chunk: true every 64 points once the call is cancelled; the
// chunk then ends early and the map reports the interrupt.
inline bool cancelled_at(size_t t) { return (t & 63) == 63 && current_cancel_token()->is_set(); }

// The first point of a chunk's stretch of a per-point array.
template <class P>
size_t first_point(std::span<P> stretch, const std::vector<P>& all) {
    return static_cast<size_t>(stretch.data() - all.data());
}

// The label a point had before a pass moved it, or not_moved.
constexpr uint64_t not_moved = UINT64_MAX;

// The moves of a pass (labels already rewritten, moved_from[i] the old
// label) gathered chunk by chunk in point order and merged into `running`.
template <class T, class Rows>
ClusterTotals<T> gather_moves(const Rows& rows, std::vector<uint64_t>& labels,
                              const std::vector<uint64_t>& moved_from, size_t k, RunningTotals<T>& running) {
    auto parts = par_point_chunk_map(std::span<uint64_t>(labels), [&](size_t, std::span<uint64_t> part) {
        ClusterTotals<T> totals(k, rows.cols());
        typename Rows::Cursor x(rows);
        const size_t base = first_point(part, labels);
        for (size_t t = 0; t < part.size() && !cancelled_at(t); ++t) {
            if (moved_from[base + t] == not_moved) continue;
            x.load(base + t);
            totals.move(moved_from[base + t], part[t], x);
        }
        return totals;
    });
    return merge_chunks(running, parts);
}

// Points but no centre: no label can be given.
inline void require_centres(uint64_t k, size_t n) {
    if (k == 0 && n > 0) throw InternalFault("k must be at least 1: there is no centre to assign the points to");
}

// An n x k array of bounds that could never be allocated is refused before
// n x k overflows.
template <class T>
void require_bounds_fit(size_t n, size_t k) {
    if (k != 0 && n > SIZE_MAX / sizeof(T) / k) throw std::bad_alloc();
}

// Test builds check every bound after it is made or loosened.
bool& verify_bounds();

}  // namespace vesk::spherical
