// The per-chunk steps of the two Hamerly forms, which keep two bounds per
// point: the first assignment (pruned by the seeded centres' half-angle
// similarities in spherical Hamerly, complete in the simplified form) and
// the reassignment (with the nearest half-angle test in spherical Hamerly).
#pragma once

#include <limits>
#include <span>
#include <vector>

#include "api/parallel.hpp"
#include "cluster/kmeans/nearest_centre.hpp"
#include "cluster/kmeans/spherical/bounds.hpp"
#include "cluster/kmeans/spherical/centres.hpp"
#include "cluster/kmeans/spherical/pass.hpp"

namespace vesk::spherical {

// Keeps the best and second-best similarity and the best centre: strictly
// greater wins, so ties stay with the centre seen first.
template <class T>
inline void take_similarity(T s, size_t j, T& best, T& second, size_t& label) {
    if (s > best) {
        second = best;
        best = s;
        label = j;
    } else if (s > second) {
        second = s;
    }
}

// What both forms keep: a label and a bound pair per point, the turn of
// every centre in the latest update, and the running cluster totals.
template <class T>
struct HamerlyState {
    std::vector<uint64_t> labels;
    std::vector<SimBoundPair<T>> pairs;
    std::vector<T> shift_sims;
    RunningTotals<T> running;

    HamerlyState(size_t n, size_t k, size_t d)
        : labels(n, 0), pairs(n, SimBoundPair<T>{T(0), T(0)}), shift_sims(k, T(1)), running(k, d) {}

    // The centres moved to their members' means.
    template <class Rows>
    void move_centres(Rows& rows, Matrix<T>& centers) {
        update_centers_with_shift(centers, running.sums, std::span<const uint64_t>(running.counts), shift_sims);
        rows.centres_changed(centers, Scan::bounded_similarities);
    }
    // Every bound pair loosened by the turns of the centres.
    template <class Rows>
    void loosen(const Rows& rows, const Matrix<T>& centers) {
        update_sim_bound_pairs(pairs, labels, std::span<const T>(shift_sims));
        if (verify_bounds()) check_sim_bound_pairs(rows, centers, pairs, labels);
    }
};

// First assignment over all points; `half_sims` null looks at every centre.
template <class T, class Rows>
void hamerly_first_assignment(Rows& rows, const Matrix<T>& centers, const Matrix<T>* half_sims,
                              std::vector<uint64_t>& labels, std::vector<SimBoundPair<T>>& pairs,
                              RunningTotals<T>& running) {
    const size_t k = centers.rows, d = rows.cols();
    require_centres(k, labels.size());
    auto parts = par_chunk_map(
        std::span<uint64_t>(labels), std::span<SimBoundPair<T>>(pairs), 1,
        [&](size_t, std::span<uint64_t> part, std::span<SimBoundPair<T>> bounds) {
            ClusterTotals<T> totals(k, d);
            typename Rows::Cursor x(rows);
            std::vector<T> sims(k);
            const size_t base = first_point(part, labels);
            for (size_t t = 0; t < part.size() && !cancelled_at(t); ++t) {
                x.load(base + t);
                x.dots(centers, sims.data());  // at once over the packed centres, even where the test skips some
                T best = cap_at_one(sims[0]);
                T second = -std::numeric_limits<T>::infinity();
                size_t label = 0;
                for (size_t j = 1; j < k; ++j) {
                    // A centre no closer to the best than the second best is
                    // to the point cannot beat the second best.
                    if (half_sims && !(second < (*half_sims)(label, j))) continue;
                    take_similarity(cap_at_one(sims[j]), j, best, second, label);
                }
                part[t] = label;
                bounds[t] = {best, second};
                totals.join(label, x);
            }
            return totals;
        });
    merge_chunks(running, parts);
}

// One reassignment pass; `nearest` null skips the half-angle test. Returns
// the pass's totals merged into `running`.
template <class T, class Rows>
ClusterTotals<T> hamerly_reassignment(Rows& rows, const Matrix<T>& centers, const std::vector<T>* nearest,
                                      std::vector<uint64_t>& labels, std::vector<SimBoundPair<T>>& pairs,
                                      RunningTotals<T>& running) {
    const size_t k = centers.rows;
    std::vector<uint64_t> moved_from(labels.size(), not_moved);
    struct Scratch {
        typename Rows::Cursor x;
        std::vector<T> sims;
    };
    for_point_blocks(
        labels.size(), [&] { return Scratch{typename Rows::Cursor(rows), std::vector<T>(k)}; },
        [&](Scratch& s, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                SimBoundPair<T>& b = pairs[i];
                const size_t a = labels[i];
                if (b.own_lower >= b.other_upper) continue;
                if (nearest && b.own_lower >= (*nearest)[a]) continue;
                s.x.load(i);
                const T m = cap_at_one(s.x.dot(centers, a));
                if (m >= b.other_upper) {
                    b.own_lower = m;
                    continue;
                }
                T best = m, second = -std::numeric_limits<T>::infinity();
                size_t label = a;
                s.x.dots(centers, s.sims.data());
                for (size_t j = 0; j < k; ++j)
                    if (j != a) take_similarity(cap_at_one(s.sims[j]), j, best, second, label);
                if (label != a) {
                    labels[i] = label;
                    moved_from[i] = a;
                }
                b = {best, second};
            }
        });
    return gather_moves(rows, labels, moved_from, k, running);
}

}  // namespace vesk::spherical
