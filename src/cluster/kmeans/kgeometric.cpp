// k-geometric: Lloyd-type assignments, but each centre update moves a
// centre towards the geometric median of its members by a fixed number of
// Weiszfeld steps started from the current centre.
#include <cmath>
#include <utility>

#include "cluster/kmeans/cluster_sums.hpp"
#include "cluster/kmeans/kgeometric_common.hpp"
#include "cluster/kmeans/util.hpp"
#include "cluster/kmeans/variant_support.hpp"
#include "cluster/kmeans/variants.hpp"
#include "cluster/kmeans/weiszfeld.hpp"

namespace vesk {

template <class T>
KMeansResult<T> run_kgeometric(KMeansJob<T> job, uint64_t steps) {
    using namespace variants;
    const uint64_t max_iter = job.params->max_iter;
    const size_t k = job.k;
    const T tol = job.tol;
    Matrix<T> storage;
    const MatrixView<T> rows = to_standard_layout(job.data, storage);
    const size_t n = rows.rows, d = rows.cols;
    auto sq = [d](const T* a, const T* b) { return sqdist(a, b, d); };

    // The per-point and per-cluster arrays come first: a k that cannot be
    // held fails here, before the seeding walks k centres.
    std::vector<uint64_t> labels(n, 0), counts(k, 0);
    std::vector<T> own_sq(n, T(0));
    Matrix<T> centers = seeded_centres(job, rows);

    // First assignment, lowest index on ties. own_sq holds each point's
    // squared distance to its centre, which the first Weiszfeld step of the
    // next update reuses (it is the same value the step would compute).
    for (size_t i = 0; i < n; ++i) {
        poll_point(i);
        labels[i] = nearest_centre(rows.row(i), centers, sq, own_sq[i]);
        counts[labels[i]] += 1;
    }

    uint64_t iteration = 1;
    while (max_iter >= 2) {
        throw_if_interrupted();
        const T norm = tol > T(0) ? frobenius_norm(centers) : T(0);

        // Centre update: clusters are independent, so they run on the pool.
        // An empty cluster's centre becomes the zero vector.
        Matrix<T> next(k, d);
        const Members members(labels, k);
        parallel_for_each(k, [&](size_t c) {
            if (counts[c] == 0) return;
            std::vector<T> y(centers.row(c), centers.row(c) + d);
            weiszfeld_steps<T>(y, steps, rows, members.of(c), own_sq, FirstDistances::squared);
            std::copy(y.begin(), y.end(), next.row(c));
        });
        iteration += 1;
        if (tol > T(0) && centre_shift_converged(tol, norm, frobenius_distance(centers, next))) {
            centers = std::move(next);
            break;
        }
        centers = std::move(next);

        // Assignment: the current centre keeps the point against any other at
        // the same distance; among the others the lowest index wins.
        std::vector<uint64_t> chosen(n);
        for_point_runs(n, [&](size_t lo, size_t hi) {
            for (size_t i = lo; i < hi; ++i) {
                const T* x = rows.row(i);
                const uint64_t a = labels[i];
                uint64_t b = a;
                T best = sq(x, centers.row(a));
                for (size_t j = 0; j < k; ++j) {
                    if (j == a) continue;
                    const T e = sq(x, centers.row(j));
                    if (e < best) {
                        best = e;
                        b = j;
                    }
                }
                own_sq[i] = best;
                chosen[i] = b;
            }
        });
        const uint64_t changed = apply_choices(chosen, labels, counts);
        if (changed == 0 || iteration == max_iter) break;
    }
    return kgeometric_result(rows, std::move(centers), iteration);
}

template KMeansResult<float> run_kgeometric<float>(KMeansJob<float>, uint64_t);
template KMeansResult<double> run_kgeometric<double>(KMeansJob<double>, uint64_t);

}  // namespace vesk
