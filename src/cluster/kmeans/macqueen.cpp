// MacQueen's online k-means. After the first assignment of the Lloyd family
// every centre with members becomes their mean; then it passes over the
// points in data order; a point whose nearest centre is
// not the centre of its cluster moves at once, and the two centres involved
// are recomputed on the spot, so that every later point of the pass sees the
// move. Runs on the worker thread alone (the first assignment uses the pool).
#include <cstdint>
#include <utility>

#include "api/interrupt.hpp"
#include "cluster/kmeans/lloyd.hpp"
#include "cluster/kmeans/lloyd_variants.hpp"
#include "cluster/kmeans/nearest_centre.hpp"
#include "cluster/kmeans/point_moves.hpp"
#include "cluster/kmeans/run_support.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk {

template <class T>
KMeansResult<T> run_macqueen(KMeansJob<T> job) {
    const uint64_t max_iter = job.params->max_iter;
    const T tol = job.tol;
    LloydStart<T> s = lloyd_start(job);
    poll_or_stop();
    const size_t n = s.rows.rows;

    T objective = s.inertia;
    uint64_t iteration = 1;
    if (max_iter >= 2 && n > 0) {
        // Every point is already nearest to the centre of its cluster: the
        // passes could never move one unless the centres first become the
        // means of their clusters. Clusters without points keep their seed.
        for (size_t c = 0; c < s.counts.size(); ++c)
            if (s.counts[c] > 0) set_centre_to_mean(s.centers, s.sums, c, s.counts[c]);
        PackedCentres<T> packed = pack_centres(s.centers);
        for (;;) {
            throw_if_interrupted();
            const CentreShiftTest<T> shift(tol, s.centers);

            uint64_t changes = 0;
            for (size_t i = 0; i < n; ++i) {
                check_cancel_at(i);
                const T* x = s.rows.row(i);
                uint64_t b = 0;
                T distance;
                nearest_centres(packed, SumOrder::eight_lane, x, 1, &b, &distance);
                const uint64_t a = s.labels[i];
                if (b == a) continue;
                move_point(s.centers, s.sums, std::span<uint64_t>(s.counts), x, a, b);
                repack_centre(packed, a, s.centers.row(a));
                repack_centre(packed, b, s.centers.row(b));
                s.labels[i] = b;
                changes += 1;
            }
            objective = assigned_inertia(s.rows, s.centers, std::span<const uint64_t>(s.labels));
            iteration += 1;

            if (shift.converged(s.centers)) break;
            if (changes == 0 || iteration == max_iter) break;
        }
    } else if (max_iter >= 2) {
        // No points: one empty pass.
        objective = T(0);
        iteration = 2;
    }

    return kmeans_result(std::move(s.labels), std::move(s.centers), iteration, objective);
}

template KMeansResult<float> run_macqueen<float>(KMeansJob<float>);
template KMeansResult<double> run_macqueen<double>(KMeansJob<double>);

}  // namespace vesk
