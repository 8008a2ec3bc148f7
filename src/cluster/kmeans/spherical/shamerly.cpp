// Spherical simplified Hamerly: the two bounds per point alone, without
// centre-to-centre similarities; the movement test comes before the
// reassignment, as in spherical Lloyd.
#include <span>
#include <vector>

#include "cluster/kmeans/spherical/centres.hpp"
#include "cluster/kmeans/spherical/forms.hpp"
#include "cluster/kmeans/spherical/hamerly_steps.hpp"
#include "cluster/kmeans/spherical/rows.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk::spherical {

template <class T, class Rows>
KMeansResult<T> spherical_simp_hamerly(Rows& rows, Matrix<T>&& centers, uint64_t max_iter, T tol) {
    // Holds the labels, the two bounds per point and the running cluster totals, sized from n, k
    // and d.
    HamerlyState<T> state(rows.rows(), centers.rows, rows.cols());
    rows.centres_changed(centers, Scan::bounded_similarities);
    hamerly_first_assignment(rows, centers, static_cast<const Matrix<T>*>(nullptr), state.labels, state.pairs,
                             state.running);
    // This check runs once, after the first assignment, and only when the flag is on.
    if (verify_bounds()) check_sim_bound_pairs(rows, centers, state.pairs, state.labels);
    uint64_t i = 1;

    while (max_iter >= 2) {
        const CentreShiftTest<T> shift(tol, centers);
        state.move_centres(rows, centers);
        ++i;
        // The shift test comes right after the move. A converged run therefore returns labels from
        // the previous assignment with the centres that were just moved.
        if (shift.converged(centers)) break;
        // Bounds are loosened for the latest movement only when the run goes on to reassign.
        state.loosen(rows, centers);
        // The null pointer leaves out the centre-to-centre similarities.
        const ClusterTotals<T> pass = hamerly_reassignment(rows, centers, static_cast<const std::vector<T>*>(nullptr),
                                                           state.labels, state.pairs, state.running);
        if (pass.changed == 0 || i == max_iter) break;
    }
    return kmeans_result<T>(std::move(state.labels), std::move(centers), i, std::nullopt);
}

VESK_SPHERICAL_FORM(spherical_simp_hamerly)

}  // namespace vesk::spherical
