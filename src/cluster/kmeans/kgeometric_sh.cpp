// k-geometric with simplified Hamerly bounds: the centre update of
// k-geometric, and an assignment that computes every point's distance to its
// own centre but looks at the other centres only when that distance exceeds
// a lower bound on the distance to all of them.
#include <cmath>
#include <limits>
#include <utility>

#include "cluster/kmeans/cluster_sums.hpp"
#include "cluster/kmeans/init/seeding.hpp"
#include "cluster/kmeans/init/weighted_seeding.hpp"
#include "cluster/kmeans/kgeometric_common.hpp"
#include "cluster/kmeans/top_two.hpp"
#include "cluster/kmeans/util.hpp"
#include "cluster/kmeans/variant_support.hpp"
#include "cluster/kmeans/variants.hpp"
#include "cluster/kmeans/weiszfeld.hpp"

namespace vesk {

template <class T>
KMeansResult<T> run_kgeometric_sh(KMeansJob<T> job, uint64_t steps) {
    using namespace variants;
    const uint64_t max_iter = job.params->max_iter;
    const size_t k = job.k;
    const T tol = job.tol;
    Matrix<T> storage;
    const MatrixView<T> rows = to_standard_layout(job.data, storage);
    const size_t n = rows.rows, d = rows.cols;
    auto dist = [d](const T* a, const T* b) { return std::sqrt(sqdist(a, b, d)); };
    const T inf = std::numeric_limits<T>::infinity();

    // Seeding with each point's nearest and second-nearest squared distance
    // (strictly nearer replaces, so the earlier centre wins ties).
    Matrix<T> centers = centre_array<T>(k, d);
    std::vector<uint64_t> labels(n, 0), counts(k, 0);
    std::vector<T> nearest(n, inf), second(n, inf);
    auto observe = [&](size_t i, size_t c, T s) {
        if (s < nearest[i]) {
            labels[i] = c;
            second[i] = nearest[i];
            nearest[i] = s;
        } else if (s < second[i]) {
            second[i] = s;
        }
    };
    if (is_weighted(job.init)) {
        init_centers_with_distances<T>(job.init, rows, centers, k, observe);
    } else {
        init_centers<T>(job.init, rows, centers, k);
        require_centres(n, k);
        for (size_t i = 0; i < n; ++i) {
            poll_point(i);
            for (size_t c = 0; c < k; ++c) observe(i, c, sqdist(rows.row(i), centers.row(c), d));
        }
    }
    require_centres(n, k);
    std::vector<T> lower(n), own(n);  // Euclidean, not squared
    for (size_t i = 0; i < n; ++i) {
        lower[i] = std::sqrt(second[i]);
        own[i] = std::sqrt(nearest[i]);
        counts[labels[i]] += 1;
    }
    std::vector<T>().swap(nearest);
    std::vector<T>().swap(second);

    uint64_t iteration = 1;
    while (max_iter >= 2) {
        throw_if_interrupted();
        const T norm = tol > T(0) ? frobenius_norm(centers) : T(0);

        // Centre update of the non-empty clusters (independent, so computed
        // on the pool), then applied in cluster order with the movements.
        Matrix<T> moved = centers;
        const Members members(labels, k);
        parallel_for_each(k, [&](size_t c) {
            if (counts[c] == 0) return;
            weiszfeld_steps<T>(std::span<T>(moved.row(c), d), steps, rows, members.of(c), own,
                               FirstDistances::plain);
        });
        T shift2 = T(0);
        LargestMoves<T> largest;
        for (size_t c = 0; c < k; ++c) {
            if (counts[c] == 0) continue;
            const T move = dist(moved.row(c), centers.row(c));
            if (tol > T(0)) shift2 = shift2 + move * move;
            largest.offer(c, move);
        }
        centers = std::move(moved);
        iteration += 1;
        if (tol > T(0) && centre_shift_converged(tol, norm, std::sqrt(shift2))) break;
        if (n == 0) break;

        // Assignment with the bound lowered by the largest movement of any
        // other centre.
        std::vector<uint64_t> chosen(n);
        for_point_runs(n, [&](size_t lo, size_t hi) {
            for (size_t i = lo; i < hi; ++i) {
                const T* x = rows.row(i);
                const uint64_t a = labels[i];
                const T l = lower[i] - largest.other_than(a);
                const T u = dist(x, centers.row(a));
                chosen[i] = a;
                if (u <= l) {
                    lower[i] = l;
                    own[i] = u;
                    continue;
                }
                // Full scan: the own centre keeps the point on ties; the
                // second distance becomes the new bound.
                TwoBest<T> two{a, u, k, inf};
                for (size_t j = 0; j < k; ++j)
                    if (j != a) two.offer(j, dist(x, centers.row(j)));
                lower[i] = two.second_value;
                own[i] = two.best_value;
                chosen[i] = two.best;
            }
        });
        const uint64_t changed = apply_choices(chosen, labels, counts);
        if (changed == 0 || iteration == max_iter) break;
    }
    return kgeometric_result(rows, std::move(centers), iteration);
}

template KMeansResult<float> run_kgeometric_sh<float>(KMeansJob<float>, uint64_t);
template KMeansResult<double> run_kgeometric_sh<double>(KMeansJob<double>, uint64_t);

}  // namespace vesk
