// k-medians: points go to the centre nearest in L1 distance, centres move to
// the coordinate-wise median of their members.
#include <algorithm>
#include <cmath>
#include <utility>

#include "api/total_order.hpp"
#include "cluster/kmeans/cluster_sums.hpp"
#include "cluster/kmeans/util.hpp"
#include "cluster/kmeans/variant_support.hpp"
#include "cluster/kmeans/variants.hpp"

namespace vesk {

namespace {

using namespace variants;

// One assignment pass. `keep` says whether a point stays with its current
// centre when that centre ties with the nearest (later passes) or the
// lowest index wins every tie (the first pass). Returns the number of
// changed labels; the objective is the sum of Euclidean distances to the
// chosen centres, added in point order.
template <class T>
uint64_t assign(const MatrixView<T>& rows, const Matrix<T>& centers, std::vector<uint64_t>& labels,
                std::vector<uint64_t>& counts, bool keep, T& objective) {
    const size_t n = rows.rows, d = rows.cols, k = centers.rows;
    std::vector<uint64_t> chosen(n);
    std::vector<T> euclid(n);
    for_point_runs(n, [&](size_t lo, size_t hi) {
        for (size_t i = lo; i < hi; ++i) {
            const T* x = rows.row(i);
            const uint64_t current = labels[i];
            size_t best = 0;
            T best_d = l1_dist(x, centers.row(0), d);
            for (size_t j = 1; j < k; ++j) {
                const T e = l1_dist(x, centers.row(j), d);
                if (e < best_d || (keep && e == best_d && j == current)) {
                    best_d = e;
                    best = j;
                }
            }
            chosen[i] = best;
            euclid[i] = std::sqrt(sqdist(x, centers.row(best), d));
        }
    });
    uint64_t changed = 0;
    if (keep) {
        changed = apply_choices(chosen, labels, counts);
    } else {
        for (size_t i = 0; i < n; ++i) {
            counts[chosen[i]] += 1;
            labels[i] = chosen[i];
        }
    }
    objective = T(0);
    for (size_t i = 0; i < n; ++i) objective += euclid[i];
    return changed;
}

// New centres: the value at position floor(m / 2) of each member list
// sorted ascending, stably (so -0 and +0 keep their point order). A NaN has
// no place in that order and is refused. Empty clusters keep their centre.
template <class T>
Matrix<T> medians(const MatrixView<T>& rows, const Matrix<T>& centers, std::span<const uint64_t> labels) {
    const size_t k = centers.rows, d = centers.cols;
    const Members members(labels, k);
    Matrix<T> next = centers;
    parallel_for_each(k, [&](size_t j) {
        const std::span<const size_t> idx = members.of(j);
        const size_t m = idx.size();
        if (m == 0) return;
        std::vector<std::pair<T, size_t>> list(m);
        for (size_t t = 0; t < d; ++t) {
            for (size_t q = 0; q < m; ++q) {
                const T v = rows(idx[q], t);
                if (m > 1 && std::isnan(v))
                    throw InternalFault("k-medians: a NaN coordinate cannot be ordered for the median");
                list[q] = {v, q};
            }
            // The stable order is the total order on (value, list position).
            auto mid = list.begin() + static_cast<ptrdiff_t>(m / 2);
            std::nth_element(list.begin(), mid, list.end(), [](const auto& a, const auto& b) {
                return value_index_less(a.first, a.second, b.first, b.second);
            });
            next(j, t) = mid->first;
        }
    });
    return next;
}

}  // namespace

template <class T>
KMeansResult<T> run_kmedians(KMeansJob<T> job) {
    const uint64_t max_iter = job.params->max_iter;
    const size_t k = job.k;
    const T tol = job.tol;
    Matrix<T> storage;
    const MatrixView<T> rows = to_standard_layout(job.data, storage);
    const size_t n = rows.rows;

    // The per-cluster arrays come first: a k that cannot be held fails here,
    // before the seeding walks k centres.
    std::vector<uint64_t> labels(n, 0), counts(k, 0);
    Matrix<T> centers = seeded_centres(job, rows);
    T objective = T(0);
    assign(rows, centers, labels, counts, false, objective);
    poll_or_stop();

    auto finish = [&](uint64_t n_iter) {
        return kmeans_result(std::move(labels), std::move(centers), n_iter, objective);
    };
    if (max_iter < 2) return finish(1);

    uint64_t c = 1;
    for (;;) {
        throw_if_interrupted();
        const T norm = tol > T(0) ? frobenius_norm(centers) : T(0);
        c += 1;
        Matrix<T> next = medians(rows, centers, labels);
        // Stopping on the shift keeps the labels of the previous centres.
        if (tol > T(0) && centre_shift_converged(tol, norm, frobenius_distance(next, centers))) {
            centers = std::move(next);
            return finish(c);
        }
        centers = std::move(next);
        if (n == 0) return finish(c);
        if (assign(rows, centers, labels, counts, true, objective) == 0) return finish(c);
        if (c == max_iter) return finish(c);
    }
}

template KMeansResult<float> run_kmedians<float>(KMeansJob<float>);
template KMeansResult<double> run_kmedians<double>(KMeansJob<double>);

}  // namespace vesk
