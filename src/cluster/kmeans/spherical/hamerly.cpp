// Spherical Hamerly: two bounds per point (own centre, every other centre)
// and per centre the half-angle similarity to its nearest other centre.
#include <span>
#include <vector>

#include "cluster/kmeans/spherical/centres.hpp"
#include "cluster/kmeans/spherical/forms.hpp"
#include "cluster/kmeans/spherical/hamerly_steps.hpp"
#include "cluster/kmeans/spherical/rows.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk::spherical {

template <class T, class Rows>
KMeansResult<T> spherical_hamerly(Rows& rows, Matrix<T>&& centers, uint64_t max_iter, T tol) {
    HamerlyState<T> state(rows.rows(), centers.rows, rows.cols());
    std::vector<T> nearest;
    rows.centres_changed(centers, Scan::bounded_similarities);
    {
        Matrix<T> half_sims;  // the seeded centres' pairs, for the first assignment only
        compute_center_half_sims(centers, &half_sims, static_cast<std::vector<T>*>(nullptr));
        hamerly_first_assignment(rows, centers, &half_sims, state.labels, state.pairs, state.running);
    }
    if (verify_bounds()) check_sim_bound_pairs(rows, centers, state.pairs, state.labels);
    uint64_t i = 1;

    while (max_iter >= 2) {
        const CentreShiftTest<T> shift(tol, centers);
        state.move_centres(rows, centers);
        state.loosen(rows, centers);
        compute_center_half_sims(centers, static_cast<Matrix<T>*>(nullptr), &nearest);
        const ClusterTotals<T> pass =
            hamerly_reassignment(rows, centers, &nearest, state.labels, state.pairs, state.running);
        ++i;
        if (pass.changed == 0 || shift.converged(centers) || i == max_iter) break;
    }
    return kmeans_result<T>(std::move(state.labels), std::move(centers), i, std::nullopt);
}

VESK_SPHERICAL_FORM(spherical_hamerly)

}  // namespace vesk::spherical
