// Hartigan-Wong k-means in this program's own form. After the first
// assignment of the Lloyd family it alternates an optimal-transfer pass, in
// which every point may move to the cluster where its size-weighted squared
// distance is smallest, with a quick-transfer stage, in which a point may
// only move to its remembered alternative. A move pays when the increase of
// the within-cluster sum of squares at the destination, dist * n/(n+1), is
// below the decrease at the source, dist * n/(n-1).
//
// Where it differs from the published algorithm: the centres stay the seeds
// until their cluster first takes part in a transfer; transfers recompute
// the two centres from running sums; every pass weighs every cluster (no
// live set); the quick-transfer stage works in whole sweeps marked by sweep
// numbers; k = 1, k >= n and empty clusters are accepted.
#include <algorithm>
#include <cstdint>
#include <limits>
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

template <class T>
struct HartiganWongState {
    LloydStart<T> s;
    std::vector<uint64_t> second_nearest;
    std::vector<T> removal_cost;     // removal factor of the point's cluster times its distance
    std::vector<T> removal_factor;   // n/(n-1), 1e30 for fewer than two members
    std::vector<T> addition_factor;  // n/(n+1), 0 for an empty cluster
    std::vector<uint64_t> last_update;  // marker of the latest transfer into or out of the cluster

    T dist(const T* x, uint64_t c) const {
        if (c >= s.centers.rows) throw InternalFault("index out of bounds: cluster not below k");
        return sqdist(x, s.centers.row(c), s.centers.cols);
    }

    void update_factors(uint64_t l) {
        const T a = static_cast<T>(s.counts.at(l));
        addition_factor.at(l) = a / (a + T(1));
        removal_factor.at(l) = s.counts[l] > 1 ? a / (a - T(1)) : static_cast<T>(1e30);
    }

    // Moves point i from l1 to l2 (which may be equal); the cluster it
    // leaves becomes its remembered alternative.
    void transfer(size_t i, const T* x, uint64_t l1, uint64_t l2, uint64_t marker) {
        move_point(s.centers, s.sums, std::span<uint64_t>(s.counts), x, l1, l2);
        s.labels[i] = l2;
        second_nearest[i] = l1;
        last_update[l1] = marker;
        last_update[l2] = marker;
        update_factors(l1);
        update_factors(l2);
    }
};

// Every point may move to the cluster of smallest weighted distance (its
// remembered alternative first, then ascending indices, strictly smaller
// wins). Returns whether any point moved.
template <class T>
bool optimal_transfer_pass(HartiganWongState<T>& h) {
    const size_t n = h.s.rows.rows, k = h.s.centers.rows;
    bool moved = false;
    for (size_t i = 0; i < n; ++i) {
        check_cancel_at(i);
        const uint64_t l1 = h.s.labels[i];
        if (h.s.counts[l1] == 1) continue;
        const T* x = h.s.rows.row(i);
        if (h.last_update[l1] != 0) h.removal_cost[i] = h.dist(x, l1) * h.removal_factor[l1];
        const uint64_t alternative = h.second_nearest[i];
        uint64_t l2 = alternative;
        T best = h.dist(x, l2) * h.addition_factor[l2];
        for (size_t l = 0; l < k; ++l) {
            if (l == l1 || l == alternative) continue;
            const T r = h.dist(x, l) * h.addition_factor[l];
            if (r < best) {
                best = r;
                l2 = l;
            }
        }
        if (best < h.removal_cost[i]) {
            h.transfer(i, x, l1, l2, i + 1);
            h.removal_cost[i] = best;
            moved = true;
        }
    }
    return moved;
}

// Sweeps in which a point may only move to its remembered alternative; a
// point is examined when either cluster saw no transfer since sweep s. Ends
// after a sweep without transfer, or after max_iter sweeps.
template <class T>
void quick_transfer_stage(HartiganWongState<T>& h, uint64_t max_iter) {
    const size_t n = h.s.rows.rows;
    for (uint64_t sweep = 0;; ++sweep) {
        throw_if_interrupted();
        bool moved = false;
        for (size_t i = 0; i < n; ++i) {
            check_cancel_at(i);
            const uint64_t l1 = h.s.labels[i];
            if (h.s.counts[l1] == 1) continue;
            const uint64_t l2 = h.second_nearest[i];
            if (!(sweep >= h.last_update[l1] || sweep >= h.last_update.at(l2))) continue;
            const T* x = h.s.rows.row(i);
            const T delta = h.dist(x, l2);
            if (delta >= h.removal_cost[i] / h.addition_factor[l2]) continue;  // a NaN moves the point
            h.transfer(i, x, l1, l2, sweep + 1 + n);
            h.removal_cost[i] = delta * h.removal_factor[l2];
            moved = true;
        }
        if (!moved || sweep + 1 >= max_iter) return;
    }
}

}  // namespace

template <class T>
KMeansResult<T> run_hartigan_wong(KMeansJob<T> job) {
    const uint64_t max_iter = job.params->max_iter;
    const T tol = job.tol;
    HartiganWongState<T> h{lloyd_start(job)};
    const size_t n = h.s.rows.rows, k = h.s.centers.rows;

    h.removal_factor.assign(k, T(0));
    h.addition_factor.assign(k, T(0));
    h.last_update.assign(k, std::numeric_limits<uint64_t>::max());
    for (size_t l = 0; l < k; ++l) h.update_factors(l);
    h.removal_cost.assign(n, T(0));
    h.second_nearest.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        check_cancel_at(i);
        const T* x = h.s.rows.row(i);
        const uint64_t own = h.s.labels[i];
        h.removal_cost[i] = h.dist(x, own) * h.removal_factor[own];
        h.second_nearest[i] = second_nearest_of(x, h.s.centers, own);
    }

    uint64_t iteration = 1;
    while (max_iter >= 2) {
        poll_or_stop();
        throw_if_interrupted();
        const CentreShiftTest<T> shift(tol, h.s.centers);
        iteration += 1;

        if (!optimal_transfer_pass(h)) break;
        quick_transfer_stage(h, max_iter);
        if (k == 2) break;
        std::fill(h.last_update.begin(), h.last_update.end(), uint64_t{0});
        if (shift.converged(h.s.centers)) break;
        if (iteration == max_iter) break;
    }

    const T objective = assigned_inertia(h.s.rows, h.s.centers, std::span<const uint64_t>(h.s.labels));
    return kmeans_result(std::move(h.s.labels), std::move(h.s.centers), iteration, objective);
}

template KMeansResult<float> run_hartigan_wong<float>(KMeansJob<float>);
template KMeansResult<double> run_hartigan_wong<double>(KMeansJob<double>);

}  // namespace vesk
