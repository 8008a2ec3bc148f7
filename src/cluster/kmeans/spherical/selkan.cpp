// Spherical simplified Elkan: the per-centre bounds of spherical Elkan
// without the centre-pair tables; a centre is skipped when its upper bound
// does not exceed the point's lower bound.
#include <span>
#include <vector>

#include "api/parallel.hpp"
#include "cluster/kmeans/spherical/bounds.hpp"
#include "cluster/kmeans/spherical/centres.hpp"
#include "cluster/kmeans/spherical/elkan_steps.hpp"
#include "cluster/kmeans/spherical/forms.hpp"
#include "cluster/kmeans/spherical/pass.hpp"
#include "cluster/kmeans/spherical/rows.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk::spherical {

template <class T, class Rows>
KMeansResult<T> spherical_simp_elkan(Rows& rows, Matrix<T>&& centers, uint64_t max_iter, T tol) {
    const size_t n = rows.rows(), d = rows.cols(), k = centers.rows;
    // Checks before any allocation that the n x k bound table can exist.
    require_bounds_fit<T>(n, k);
    std::vector<uint64_t> labels(n, 0);
    // Every bound starts at 2, above any similarity capped at one, until the first pass writes
    // each slot.
    std::vector<T> sim_bounds(n * k, T(2));
    std::vector<T> shift_sims(k, T(1));
    RunningTotals<T> running(k, d);
    // Tells the row adapter the centres are new before the first similarities are taken.
    rows.centres_changed(centers, Scan::bounded_similarities);

    // Every similarity computed: each slot is exact.
    elkan_first_pass(rows, k, labels, sim_bounds, running, [&](const typename Rows::Cursor& x, T* row, T*) {
        // Each similarity is capped at one before it is stored or compared. The strict test keeps
        // the lowest index on ties, and a NaN never displaces the current best.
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
        return best;
    });
    // The first pass counts as iteration 1. With max_iter below 2 the loop never runs and the
    // result reports 1.
    uint64_t i = 1;

    while (max_iter >= 2) {
        // Copies the centres before they move, so the shift test compares the centres before and
        // after this update.
        const CentreShiftTest<T> shift(tol, centers);
        const auto loosen = move_centres(rows, centers, running, shift_sims, labels, sim_bounds);

        // The null tables choose the path without centre-pair tests.
        const ClusterTotals<T> pass = elkan_reassignment(rows, centers, static_cast<const Matrix<T>*>(nullptr),
                                                         static_cast<const std::vector<T>*>(nullptr), loosen, labels,
                                                         sim_bounds, running);
        ++i;
        // For example, max_iter = 3 allows at most two loop passes, with i becoming 2 and then 3.
        if (pass.changed == 0 || shift.converged(centers) || i == max_iter) break;
    }
    // No objective is computed for this form.
    return kmeans_result<T>(std::move(labels), std::move(centers), i, std::nullopt);
}

VESK_SPHERICAL_FORM(spherical_simp_elkan)

}  // namespace vesk::spherical
