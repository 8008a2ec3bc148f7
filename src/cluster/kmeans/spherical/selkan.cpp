// Spherical simplified Elkan: the per-centre bounds of spherical Elkan
// without the centre-pair tables; a centre is skipped when its upper bound
// does not exceed the point's lower bound.
#include <span>
#include <vector>

#include "api/parallel.hpp"
#include "cluster/kmeans/spherical/bounds.hpp"
#include "cluster/kmeans/spherical/centres.hpp"
#include "cluster/kmeans/spherical/forms.hpp"
#include "cluster/kmeans/spherical/pass.hpp"
#include "cluster/kmeans/spherical/rows.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk::spherical {

template <class T, class Rows>
KMeansResult<T> spherical_simp_elkan(Rows& rows, Matrix<T>&& centers, uint64_t max_iter, T tol) {
    const size_t n = rows.rows(), d = rows.cols(), k = centers.rows;
    require_bounds_fit<T>(n, k);
    std::vector<uint64_t> labels(n, 0);
    std::vector<T> sim_bounds(n * k, T(2));
    std::vector<T> shift_sims(k, T(1));
    RunningTotals<T> running(k, d);
    rows.centres_changed(centers);

    auto first = par_chunk_map(std::span<uint64_t>(labels), std::span<T>(sim_bounds), k,
                               [&](size_t, std::span<uint64_t> part, std::span<T> bounds) {
                                   ClusterTotals<T> totals(k, d);
                                   typename Rows::Cursor x(rows);
                                   const size_t base = first_point(part, labels);
                                   for (size_t t = 0; t < part.size() && !cancelled_at(t); ++t) {
                                       x.load(base + t);
                                       T* row = &bounds[t * k];
                                       x.dots(centers, row);
                                       size_t best = 0;
                                       T v = row[0] = cap_at_one(row[0]);
                                       for (size_t j = 1; j < k; ++j) {
                                           const T s = row[j] = cap_at_one(row[j]);
                                           if (s > v) {
                                               best = j;
                                               v = s;
                                           }
                                       }
                                       part[t] = best;
                                       totals.join(best, x);
                                   }
                                   return totals;
                               });
    merge_chunks(running, first);
    uint64_t i = 1;

    while (max_iter >= 2) {
        const CentreShiftTest<T> shift(tol, centers);
        update_centers_with_shift(centers, running.sums, std::span<const uint64_t>(running.counts), shift_sims);
        rows.centres_changed(centers);
        update_sim_bounds(sim_bounds, labels, std::span<const T>(shift_sims));
        if (verify_bounds()) check_sim_bounds(rows, centers, sim_bounds, labels);

        auto parts = par_chunk_map(std::span<uint64_t>(labels), std::span<T>(sim_bounds), k,
                                   [&](size_t, std::span<uint64_t> part, std::span<T> bounds) {
                                       ClusterTotals<T> totals(k, d);
                                       typename Rows::Cursor x(rows);
                                       const size_t base = first_point(part, labels);
                                       for (size_t t = 0; t < part.size() && !cancelled_at(t); ++t) {
                                           const size_t a = part[t];
                                           T* row = &bounds[t * k];
                                           size_t best = a;
                                           T v = row[a];
                                           bool exact = false;
                                           for (size_t j = 0; j < k; ++j) {
                                               if (j == a || v >= row[j]) continue;
                                               if (!exact) {
                                                   x.load(base + t);
                                                   v = cap_at_one(x.dot(centers, a));
                                                   row[a] = v;
                                                   exact = true;
                                                   if (v >= row[j]) continue;
                                               }
                                               const T s = cap_at_one(x.dot(centers, j));
                                               row[j] = s;
                                               if (s > v) {
                                                   best = j;
                                                   v = s;
                                               }
                                           }
                                           if (best != a) {
                                               row[best] = v;
                                               part[t] = best;
                                               totals.move(a, best, x);
                                           }
                                       }
                                       return totals;
                                   });
        ++i;
        const ClusterTotals<T> pass = merge_chunks(running, parts);
        if (pass.changed == 0 || shift.converged(centers) || i == max_iter) break;
    }
    return kmeans_result<T>(std::move(labels), std::move(centers), i, std::nullopt);
}

VESK_SPHERICAL_FORM(spherical_simp_elkan)

}  // namespace vesk::spherical
