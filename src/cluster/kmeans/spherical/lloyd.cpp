// Spherical Lloyd: every pass compares every point with every centre; the
// centres are recomputed from running sums and counts that each pass
// changes only by the points that moved.
#include <span>
#include <vector>

#include "api/parallel.hpp"
#include "cluster/kmeans/spherical/centres.hpp"
#include "cluster/kmeans/spherical/forms.hpp"
#include "cluster/kmeans/spherical/pass.hpp"
#include "cluster/kmeans/spherical/rows.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk::spherical {

template <class T, class Rows>
KMeansResult<T> spherical_lloyd(Rows& rows, Matrix<T>&& centers, uint64_t max_iter, T tol) {
    const size_t n = rows.rows(), d = rows.cols(), k = centers.rows;
    require_centres(k, n);
    std::vector<uint64_t> labels(n, 0);
    RunningTotals<T> running(k, d);
    rows.centres_changed(centers);

    // The best centre: the first with the largest similarity; in a later
    // pass (current >= 0) the current centre also wins a tie.
    auto choose = [&](const typename Rows::Cursor& x, std::vector<T>& sims, size_t current, T& best) {
        x.dots(centers, sims.data());
        best = sims[0];
        size_t choice = 0;
        for (size_t j = 1; j < k; ++j) {
            const T s = sims[j];
            if (s > best || (j == current && s == best)) {
                best = s;
                choice = j;
            }
        }
        return choice;
    };

    auto first = par_point_chunk_map(std::span<uint64_t>(labels), [&](size_t, std::span<uint64_t> part) {
        ClusterTotals<T> totals(k, d);
        typename Rows::Cursor x(rows);
        std::vector<T> sims(k);
        const size_t base = first_point(part, labels);
        for (size_t t = 0; t < part.size() && !cancelled_at(t); ++t) {
            x.load(base + t);
            T best;
            part[t] = choose(x, sims, SIZE_MAX, best);
            totals.join(part[t], x);
            totals.similarity += best;
        }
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
            typename Rows::Cursor x(rows);
            std::vector<T> sims(k);
            const size_t base = first_point(part, labels);
            for (size_t t = 0; t < part.size() && !cancelled_at(t); ++t) {
                x.load(base + t);
                const size_t current = part[t];
                if (current >= k) throw InternalFault("index out of bounds: label not below k");
                T best;
                const size_t choice = choose(x, sims, current, best);
                if (choice != current) {
                    part[t] = choice;
                    totals.move(current, choice, x);
                }
                totals.similarity += best;
            }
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
