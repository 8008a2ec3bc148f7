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
    const size_t n = rows.rows(), d = rows.cols(), k = centers.rows;
    std::vector<uint64_t> labels(n, 0);
    std::vector<SimBoundPair<T>> pairs(n, SimBoundPair<T>{T(0), T(0)});
    std::vector<T> shift_sims(k, T(1));
    RunningTotals<T> running(k, d);
    rows.centres_changed(centers);
    hamerly_first_assignment(rows, centers, static_cast<const Matrix<T>*>(nullptr), labels, pairs, running);
    if (verify_bounds()) check_sim_bound_pairs(rows, centers, pairs, labels);
    uint64_t i = 1;

    while (max_iter >= 2) {
        const CentreShiftTest<T> shift(tol, centers);
        update_centers_with_shift(centers, running.sums, std::span<const uint64_t>(running.counts), shift_sims);
        rows.centres_changed(centers);
        ++i;
        if (shift.converged(centers)) break;
        update_sim_bound_pairs(pairs, labels, std::span<const T>(shift_sims));
        if (verify_bounds()) check_sim_bound_pairs(rows, centers, pairs, labels);
        const ClusterTotals<T> pass =
            hamerly_reassignment(rows, centers, static_cast<const std::vector<T>*>(nullptr), labels, pairs, running);
        if (pass.changed == 0 || i == max_iter) break;
    }
    return kmeans_result<T>(std::move(labels), std::move(centers), i, std::nullopt);
}

VESK_SPHERICAL_FORM(spherical_simp_hamerly)

}  // namespace vesk::spherical
