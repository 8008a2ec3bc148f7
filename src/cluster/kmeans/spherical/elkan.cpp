// Spherical Elkan: per point a bound for every centre (the own centre's a
// lower bound, the others' upper bounds) and the half-angle similarities of
// all centre pairs skip every dot product that cannot change a label.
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

namespace {

constexpr double not_computed = 2;  // above every capped similarity

// The first assignment of one point into `row` (its k bounds), from its
// similarities to every centre (`sims`, measured at once over the packed
// centres): a centre whose half-angle similarity with the best so far does
// not exceed the best similarity is skipped and bounded from the best
// centre afterwards.
template <class T>
size_t elkan_first_assignment(const T* sims, const Matrix<T>& half_sims, size_t k, T* row) {
    size_t best = 0;
    T v = cap_at_one(sims[0]);
    row[0] = v;
    for (size_t j = 1; j < k; ++j) {
        if (v < half_sims(best, j)) {
            const T s = cap_at_one(sims[j]);
            row[j] = s;
            if (s > v) {
                best = j;
                v = s;
            }
        } else {
            row[j] = T(not_computed);
        }
    }
    const T w = cap_at_one(v);
    for (size_t j = 1; j < k; ++j) {
        if (row[j] != T(not_computed)) continue;
        const T h = half_sims(best, j);
        const T q = cap_at_one(h * h + h * h - T(1));  // the similarity of the two centres
        row[j] = w * q + positive_root((T(1) - w * w) * (T(1) - q * q));
    }
    return best;
}

}  // namespace

template <class T, class Rows>
KMeansResult<T> spherical_elkan(Rows& rows, Matrix<T>&& centers, uint64_t max_iter, T tol) {
    const size_t n = rows.rows(), d = rows.cols(), k = centers.rows;
    require_bounds_fit<T>(n, k);
    std::vector<uint64_t> labels(n, 0);
    std::vector<T> sim_bounds(n * k, T(not_computed));
    std::vector<T> shift_sims(k, T(1));
    RunningTotals<T> running(k, d);
    Matrix<T> half_sims;
    std::vector<T> nearest;
    compute_center_half_sims(centers, &half_sims, &nearest);
    rows.centres_changed(centers);

    elkan_first_pass(rows, k, labels, sim_bounds, running, [&](const typename Rows::Cursor& x, T* row, T* sims) {
        x.dots(centers, sims);
        return elkan_first_assignment(sims, half_sims, k, row);
    });
    if (verify_bounds()) check_sim_bounds(rows, centers, sim_bounds, labels);
    uint64_t i = 1;

    while (max_iter >= 2) {
        const CentreShiftTest<T> shift(tol, centers);
        const auto loosen = move_centres(rows, centers, running, shift_sims, labels, sim_bounds);
        compute_center_half_sims(centers, &half_sims, &nearest);

        const ClusterTotals<T> pass =
            elkan_reassignment(rows, centers, &half_sims, &nearest, loosen, labels, sim_bounds, running);
        ++i;
        if (pass.changed == 0 || shift.converged(centers) || i == max_iter) break;
    }
    return kmeans_result<T>(std::move(labels), std::move(centers), i, std::nullopt);
}

VESK_SPHERICAL_FORM(spherical_elkan)

}  // namespace vesk::spherical
