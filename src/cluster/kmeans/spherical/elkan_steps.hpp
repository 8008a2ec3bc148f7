// The reassignment pass of the two Elkan forms, which keep a bound for
// every centre: a centre is skipped when its upper bound does not exceed
// the point's bound on its own centre (spherical Elkan also skips by the
// half-angle similarities of centre pairs and, for the whole point, by the
// nearest one of its own centre).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "api/parallel.hpp"
#include "cluster/kmeans/spherical/bounds.hpp"
#include "cluster/kmeans/spherical/centres.hpp"
#include "cluster/kmeans/spherical/kernels.hpp"
#include "cluster/kmeans/spherical/pass.hpp"

namespace vesk::spherical {

// The start of an iteration: the centres moved to their members' means.
// Returns the loosening of the bounds by the turns of the centres, for the
// reassignment to apply to each point's row as it comes to it; test builds
// loosen every row here instead (and check them), and get none.
template <class T, class Rows>
std::optional<SimBoundLoosening<T>> move_centres(Rows& rows, Matrix<T>& centers, const RunningTotals<T>& running,
                                                 std::vector<T>& shift_sims, std::vector<uint64_t>& labels,
                                                 std::vector<T>& sim_bounds) {
    update_centers_with_shift(centers, running.sums, std::span<const uint64_t>(running.counts), shift_sims);
    rows.centres_changed(centers);
    if (!verify_bounds()) return SimBoundLoosening<T>(std::span<const T>(shift_sims));
    update_sim_bounds(sim_bounds, labels, std::span<const T>(shift_sims));
    check_sim_bounds(rows, centers, sim_bounds, labels);
    return std::nullopt;
}

// The first assignment: assign(cursor, row) fills the point's k bounds
// (its row of `sim_bounds`) and returns its centre.
template <class T, class Rows, class Assign>
void elkan_first_pass(Rows& rows, size_t k, std::vector<uint64_t>& labels, std::vector<T>& sim_bounds,
                      RunningTotals<T>& running, Assign&& assign) {
    auto parts = par_chunk_map(std::span<uint64_t>(labels), std::span<T>(sim_bounds), k,
                               [&](size_t, std::span<uint64_t> part, std::span<T> bounds) {
                                   ClusterTotals<T> totals(k, rows.cols());
                                   typename Rows::Cursor x(rows);
                                   const size_t base = first_point(part, labels);
                                   for (size_t t = 0; t < part.size() && !cancelled_at(t); ++t) {
                                       x.load(base + t);
                                       part[t] = assign(x, &bounds[t * k]);
                                       totals.join(part[t], x);
                                   }
                                   return totals;
                               });
    merge_chunks(running, parts);
}

// One point's reassignment: `row` its k bounds, `half` the centre-pair
// half-angle similarities (k x k) or null. Centre j cannot beat the best so
// far when v, a lower bound on the similarity to the best, reaches j's
// upper bound or (with `half`) the half-angle similarity of the two
// centres. Returns the point's centre.
template <class T, class Cursor, bool Half>
size_t elkan_point(Cursor& x, size_t i, const Matrix<T>& centers, const T* half, size_t a, T* row, T* sims) {
    const size_t k = centers.rows;
    size_t best = a;
    T v = row[a];
    const T* half_row = Half ? half + a * k : nullptr;
    size_t j = 0;
    for (; j < k; ++j) {
        if (j == a || v >= row[j] || (Half && v >= half_row[j])) continue;
        break;
    }
    if (j == k) return a;  // no candidate: the row is not even read
    // The exact own similarity can only raise v and so only drop
    // candidates: when nearly every centre is one, every similarity is
    // measured at once, a block of centres at a time; otherwise one at a
    // time, which in wide registers costs little more per centre. (The count only
    // chooses how to measure: it may take the own centre or a NaN bound
    // either way.)
    size_t candidates = 0;
    if ((k - j) * 8 >= k * 7)
        for (size_t c = j; c < k; ++c) candidates += size_t(v < row[c]) & size_t(!Half || v < half_row[c]);
    x.load(i);
    const T* all = nullptr;
    if (candidates * 8 >= k * 7) {
        x.dots(centers, sims);
        all = sims;
    }
    v = cap_at_one(all ? all[a] : x.dot(centers, a));
    row[a] = v;
    for (; j < k; ++j) {
        if (j == a || v >= row[j] || (Half && v >= half_row[j])) continue;
        const T s = cap_at_one(all ? all[j] : x.dot(centers, j));
        row[j] = s;
        if (s > v) {
            best = j;
            v = s;
            if constexpr (Half) half_row = half + best * k;
        }
    }
    row[best] = v;
    return best;
}

// `half_sims` and `nearest` null: the simplified form. Each point's row is
// loosened first where `loosen` is given. Returns the pass's totals merged
// into `running`.
template <class T, class Rows>
ClusterTotals<T> elkan_reassignment(Rows& rows, const Matrix<T>& centers, const Matrix<T>* half_sims,
                                    const std::vector<T>* nearest, const std::optional<SimBoundLoosening<T>>& loosen,
                                    std::vector<uint64_t>& labels, std::vector<T>& sim_bounds,
                                    RunningTotals<T>& running) {
    const size_t k = centers.rows;
    std::vector<uint64_t> moved_from(labels.size(), not_moved);
    struct Scratch {
        typename Rows::Cursor x;
        std::vector<T> sims;
    };
    for_point_blocks(
        labels.size(), [&] { return Scratch{typename Rows::Cursor(rows), std::vector<T>(k)}; },
        [&](Scratch& scratch, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                const size_t a = labels[i];
                T* row = &sim_bounds[i * k];
                if (loosen) (*loosen)(row, a);
                if (nearest && row[a] >= (*nearest)[a]) continue;  // no other centre can come closer
                const size_t best =
                    half_sims ? elkan_point<T, typename Rows::Cursor, true>(scratch.x, i, centers, half_sims->values.data(), a,
                                                                            row, scratch.sims.data())
                              : elkan_point<T, typename Rows::Cursor, false>(scratch.x, i, centers, nullptr, a, row,
                                                                             scratch.sims.data());
                if (best != a) {
                    labels[i] = best;
                    moved_from[i] = a;
                }
            }
        });
    return gather_moves(rows, labels, moved_from, k, running);
}

}  // namespace vesk::spherical
