// Spherical Lloyd: every pass compares every point with every centre; the
// centres are recomputed from running sums and counts that each pass
// changes only by the points that moved.
#include <algorithm>
#include <span>
#include <vector>

#include "api/parallel.hpp"
#include "cluster/kmeans/spherical/centres.hpp"
#include "cluster/kmeans/spherical/forms.hpp"
#include "cluster/kmeans/spherical/pass.hpp"
#include "cluster/kmeans/spherical/rows.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk::spherical {

namespace {

// f(t, cursor, similarities to every centre) for the points base .. base +
// count - 1 in order; the similarities are taken four points at a time.
template <class T, class Rows, class F>
void for_each_point(const Rows& rows, const Matrix<T>& centers, size_t base, size_t count, F&& f) {
    constexpr size_t group = 4;
    const size_t k = centers.rows;
    std::vector<typename Rows::Cursor> xs(group, typename Rows::Cursor(rows));
    std::vector<T> sims(group * k);
    for (size_t t0 = 0; t0 < count && !cancelled_at(t0 + group - 1); t0 += group) {
        const size_t m = std::min(group, count - t0);
        for (size_t q = 0; q < m; ++q) xs[q].load(base + t0 + q);
        rows.dots(xs.data(), m, centers, sims.data());
        for (size_t q = 0; q < m; ++q) f(t0 + q, xs[q], &sims[q * k]);
    }
}

// The best centre: the first with the largest similarity; in a later pass
// the current centre also wins a tie.
template <class T>
size_t choose(const T* sims, size_t k, size_t current, T& best) {
    best = sims[0];
    size_t choice = 0;
    for (size_t j = 1; j < k; ++j)
        if (sims[j] > best || (j == current && sims[j] == best)) {
            best = sims[j];
            choice = j;
        }
    return choice;
}

}  // namespace

template <class T, class Rows>
KMeansResult<T> spherical_lloyd(Rows& rows, Matrix<T>&& centers, uint64_t max_iter, T tol) {
    const size_t n = rows.rows(), d = rows.cols(), k = centers.rows;
    require_centres(k, n);
    std::vector<uint64_t> labels(n, 0);
    RunningTotals<T> running(k, d);
    rows.centres_changed(centers);

    auto first = par_point_chunk_map(std::span<uint64_t>(labels), [&](size_t, std::span<uint64_t> part) {
        ClusterTotals<T> totals(k, d);
        for_each_point(rows, centers, first_point(part, labels), part.size(),
                       [&](size_t t, const typename Rows::Cursor& x, const T* sims) {
                           T best;
                           part[t] = choose(sims, k, SIZE_MAX, best);
                           totals.join(part[t], x);
                           totals.similarity += best;
                       });
        return totals;
    });
    T objective = merge_chunks(running, first).similarity;
    uint64_t i = 1;

    while (max_iter >= 2) {
        const CentreShiftTest<T> shift(tol, centers);
        recompute_centers(centers, running.sums, std::span<const uint64_t>(running.counts));
        rows.centres_changed(centers);
        ++i;
        if (shift.converged(centers)) break;
        auto parts = par_point_chunk_map(std::span<uint64_t>(labels), [&](size_t, std::span<uint64_t> part) {
            ClusterTotals<T> totals(k, d);
            for_each_point(rows, centers, first_point(part, labels), part.size(),
                           [&](size_t t, const typename Rows::Cursor& x, const T* sims) {
                               const size_t current = part[t];
                               if (current >= k) throw InternalFault("index out of bounds: label not below k");
                               T best;
                               const size_t choice = choose(sims, k, current, best);
                               if (choice != current) {
                                   part[t] = choice;
                                   totals.move(current, choice, x);
                               }
                               totals.similarity += best;
                           });
            return totals;
        });
        const ClusterTotals<T> pass = merge_chunks(running, parts);
        objective = pass.similarity;
        if (pass.changed == 0 || i == max_iter) break;
    }
    return kmeans_result<T>(std::move(labels), std::move(centers), i, -objective);
}

VESK_SPHERICAL_FORM(spherical_lloyd)

}  // namespace vesk::spherical
