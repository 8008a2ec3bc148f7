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
#include "cluster/kmeans/nearest_centre.hpp"
#include "cluster/kmeans/spherical/bounds.hpp"
#include "cluster/kmeans/spherical/candidates.hpp"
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
    rows.centres_changed(centers, Scan::bounded_similarities);
    if (!verify_bounds()) return SimBoundLoosening<T>(std::span<const T>(shift_sims));
    update_sim_bounds(sim_bounds, labels, std::span<const T>(shift_sims));
    check_sim_bounds(rows, centers, sim_bounds, labels);
    return std::nullopt;
}

// The first assignment: assign(cursor, row, sims) fills the point's k
// bounds (its row of `sim_bounds`) and returns its centre; `sims` is room
// for k values, kept across the points of a chunk.
template <class T, class Rows, class Assign>
void elkan_first_pass(Rows& rows, size_t k, std::vector<uint64_t>& labels, std::vector<T>& sim_bounds,
                      RunningTotals<T>& running, Assign&& assign) {
    auto parts = par_chunk_map(std::span<uint64_t>(labels), std::span<T>(sim_bounds), k,
                               [&](size_t, std::span<uint64_t> part, std::span<T> bounds) {
                                   ClusterTotals<T> totals(k, rows.cols());
                                   typename Rows::Cursor x(rows);
                                   std::vector<T> sims(k);
                                   const size_t base = first_point(part, labels);
                                   for (size_t t = 0; t < part.size() && !cancelled_at(t); ++t) {
                                       x.load(base + t);
                                       part[t] = assign(x, &bounds[t * k], sims.data());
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
    // The centres of [c, c + 8) that the tests as they stand leave open.
    const auto open_at = [&](size_t c) { return candidate_bits(row, half_row, v, c, k, a); };
    size_t j = 0;
    uint32_t bits = 0;
    for (; j < k; j += 8)
        if ((bits = open_at(j)) != 0) break;
    if (j >= k) return a;  // no candidate: the row is not even read
    j += static_cast<size_t>(__builtin_ctz(bits));
    // The exact own similarity can only raise v and so only drop
    // candidates: when nearly every centre is one, every similarity is
    // measured at once, a block of centres at a time; otherwise four at a
    // time side by side. (The count only chooses how to measure: it may
    // take the own centre or a NaN bound either way.) The count stops once
    // more than an eighth of the centres are out.
    bool nearly_all = (k - j) * 8 >= k * 7;
    if (nearly_all) {
        const size_t spare = (k - j) - (k * 7 + 7) / 8;  // non-candidates the measure-all may still meet
        size_t out = 0;
        for (size_t c = j; c < k && nearly_all; c += 8) {
            out += std::min<size_t>(8, k - c) - static_cast<size_t>(__builtin_popcount(open_at(c)));
            nearly_all = out <= spare;
        }
    }
    x.load(i);
    const T* all = nullptr;
    if (nearly_all) {
        x.dots(centers, sims);
        all = sims;
    }
    v = cap_at_one(all ? all[a] : x.dot(centers, a));
    row[a] = v;
    const auto offer = [&](size_t c, T s) {
        s = cap_at_one(s);
        row[c] = s;
        if (!(s > v)) return false;
        best = c;
        v = s;
        if constexpr (Half) half_row = half + best * k;
        return true;
    };
    // The next (up to) four candidates as the tests stand are measured
    // together; a new best changes the tests, so the scan resumes after it
    // and whatever was measured beyond it is dropped.
    while (j < k) {
        size_t next[4];
        size_t m = 0;
        while (j < k && m < 4) {
            uint32_t b = open_at(j);
            const size_t from = j;
            j = std::min(k, j + 8);
            for (; b != 0 && m < 4; b &= b - 1) next[m++] = from + static_cast<size_t>(__builtin_ctz(b));
            if (m == 4) j = next[3] + 1;
        }
        if (m == 0) break;
        T s[4];
        if (all) {
            for (size_t r = 0; r < m; ++r) s[r] = all[next[r]];
        } else if (m == 1) {
            s[0] = x.dot(centers, next[0]);
        } else {
            for (size_t r = m; r < 4; ++r) next[r] = next[0];
            x.four_dots(centers, next, s);
        }
        for (size_t r = 0; r < m; ++r)
            if (offer(next[r], s[r])) {
                j = next[r] + 1;
                break;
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
            if (loosen && begin < end) (*loosen)(&sim_bounds[begin * k], labels[begin]);
            for (size_t i = begin; i < end; ++i) {
                // The next point's bounds loosen before this point is
                // scanned, so their square roots run beside the scan's
                // branches instead of holding up the next scan.
                if (loosen && i + 1 < end) (*loosen)(&sim_bounds[(i + 1) * k], labels[i + 1]);
                const size_t a = labels[i];
                T* row = &sim_bounds[i * k];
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
