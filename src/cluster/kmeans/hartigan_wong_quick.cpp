// Hartigan-Wong k-means with a single kind of pass. For each point in turn
// a quick test weighs removing it from its cluster, dist * n/(n-1), against
// adding it to its remembered alternative, dist * n/(n+1); only when that
// move does not pay, every other cluster is tried and the point goes where
// the move pays most. Every transfer updates the two centres at once.
// Runs on the worker thread alone (the first assignment uses the pool).
#include <cstdint>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "cluster/kmeans/hartigan_wong_common.hpp"
#include "cluster/kmeans/lloyd.hpp"
#include "cluster/kmeans/lloyd_variants.hpp"
#include "cluster/kmeans/point_moves.hpp"
#include "cluster/kmeans/run_support.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk {

namespace {

// One pass over the points; returns the number of transfers.
template <class T>
uint64_t quick_pass(LloydStart<T>& s, std::vector<uint64_t>& second_nearest) {
    const size_t n = s.rows.rows, k = s.centers.rows, d = s.centers.cols;
    auto dist = [&](const T* x, uint64_t c) {
        if (c >= k) throw InternalFault("index out of bounds: cluster not below k");
        return sqdist(x, s.centers.row(c), d);
    };
    auto transfer = [&](size_t i, const T* x, uint64_t a, uint64_t b) {
        move_point(s.centers, s.sums, std::span<uint64_t>(s.counts), x, a, b);
        s.labels[i] = b;
        second_nearest[i] = second_nearest_of(x, s.centers, b);
    };
    uint64_t moves = 0;
    for (size_t i = 0; i < n; ++i) {
        check_cancel_at(i);
        const uint64_t l1 = s.labels[i];
        if (l1 >= k) throw InternalFault("index out of bounds: label not below k");
        if (s.counts[l1] < 2) continue;  // a point alone in its cluster stays
        const T* x = s.rows.row(i);
        const uint64_t l2 = second_nearest[i];
        const T n1 = static_cast<T>(s.counts[l1]);
        const T removal = (dist(x, l1) * n1) / (n1 - T(1));
        const T n2 = static_cast<T>(s.counts[l2]);
        const T gain = removal - (dist(x, l2) * n2) / (n2 + T(1));
        if (gain > T(0)) {
            transfer(i, x, l1, l2);
            moves += 1;
            continue;
        }
        // The alternative keeps its place against an equal gain; then the
        // lowest index with the largest gain wins. A NaN gain never wins.
        uint64_t target = l2;
        T best = gain;
        for (size_t c = 0; c < k; ++c) {
            if (c == l1 || c == l2) continue;
            const T nc = static_cast<T>(s.counts[c]);
            const T g = removal - (dist(x, c) * nc) / (nc + T(1));
            if (g > best) {
                best = g;
                target = c;
            }
        }
        if (target != l1 && best > T(0)) {
            transfer(i, x, l1, target);
            moves += 1;
        }
    }
    return moves;
}

}  // namespace

template <class T>
KMeansResult<T> run_hartigan_wong_quick(KMeansJob<T> job) {
    const uint64_t max_iter = job.params->max_iter;
    const T tol = job.tol;
    LloydStart<T> s = lloyd_start(job);
    const size_t n = s.rows.rows;

    std::vector<uint64_t> second_nearest(n, 0);
    for (size_t i = 0; i < n; ++i) {
        check_cancel_at(i);
        second_nearest[i] = second_nearest_of(s.rows.row(i), s.centers, s.labels[i]);
    }

    uint64_t iteration = 1;
    while (max_iter >= 2) {
        throw_if_interrupted();
        iteration += 1;
        const CentreShiftTest<T> shift(tol, s.centers);
        const uint64_t moves = quick_pass(s, second_nearest);
        if (shift.converged(s.centers)) break;
        if (moves == 0 || iteration == max_iter) break;
    }

    const T objective = assigned_inertia(s.rows, s.centers, std::span<const uint64_t>(s.labels));
    return kmeans_result(std::move(s.labels), std::move(s.centers), iteration, objective);
}

template KMeansResult<float> run_hartigan_wong_quick<float>(KMeansJob<float>);
template KMeansResult<double> run_hartigan_wong_quick<double>(KMeansJob<double>);

}  // namespace vesk
