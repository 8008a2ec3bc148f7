// k-geometric-medians: in every pass over the data each point pulls its
// nearest centre a step towards itself, the step shrinking as the centre
// collects points, while a running average of every centre follows it; the
// averages become the centres at the end of each pass.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "cluster/kmeans/util.hpp"
#include "cluster/kmeans/variant_support.hpp"
#include "cluster/kmeans/variants.hpp"

namespace vesk {

template <class T>
KMeansResult<T> run_kgmedians(KMeansJob<T> job, T gamma, T alpha) {
    using namespace variants;
    const uint64_t max_iter = job.params->max_iter;
    const size_t k = job.k;
    const T tol = job.tol;
    Matrix<T> storage;
    const MatrixView<T> rows = to_standard_layout(job.data, storage);
    const size_t n = rows.rows, d = rows.cols;

    // The weights come first: a k that cannot be held fails here, before the
    // seeding walks k centres.
    std::vector<T> weight(k, T(1));  // never reset: later passes take smaller steps
    Matrix<T> centers = seeded_centres(job, rows);

    // Distances are scaled by sqrt(d), so that they do not grow with d.
    const T scale = std::sqrt(static_cast<T>(d));
    auto dist = [&](const T* a, const T* b) { return std::sqrt(sqdist(a, b, d)) / scale; };

    T prev = std::numeric_limits<T>::infinity();
    const uint64_t limit = max_iter == 0 ? 1 : max_iter;
    std::vector<uint64_t> labels;
    T obj = T(0);
    uint64_t r = 0;
    for (;;) {
        throw_if_interrupted();
        Matrix<T> iterate = centers;
        Matrix<T> average = centers;
        labels.assign(n, 0);
        std::vector<T> sums(k, T(0));

        // Update pass: later points see the moves made for earlier ones.
        for (size_t i = 0; i < n; ++i) {
            poll_point(i);
            const T* x = rows.row(i);
            T D;
            const size_t j = nearest_centre(x, iterate, dist, D);
            T* it = iterate.row(j);
            if (D > T(0)) {
                const T f = std::sqrt(D) * std::pow(weight[j], alpha);
                if (f > T(0)) {
                    const T step = gamma / f;
                    for (size_t t = 0; t < d; ++t) it[t] = it[t] + (x[t] - it[t]) * step;
                }
            }
            weight[j] += T(1);
            const T inv = T(1) / weight[j];
            T* avg = average.row(j);
            for (size_t t = 0; t < d; ++t) avg[t] = avg[t] + (it[t] - avg[t]) * inv;
        }

        // Labels and objective against the averages, which are returned: the
        // points are independent (on the pool), the sums run in point order.
        std::vector<T> scaled(n);
        for_point_runs(n, [&](size_t lo, size_t hi) {
            for (size_t i = lo; i < hi; ++i) labels[i] = nearest_centre(rows.row(i), average, dist, scaled[i]);
        });
        for (size_t i = 0; i < n; ++i) sums[labels[i]] += scaled[i];
        obj = T(-0.0);
        for (size_t j = 0; j < k; ++j) obj += sums[j];

        const T rel_obj = std::isinf(prev) || std::isnan(prev)
                              ? std::numeric_limits<T>::infinity()
                              : std::abs(prev - obj) / std::max(prev, T(1));
        T rel_shift = std::numeric_limits<T>::infinity();
        if (tol > T(0)) {
            const T norm = frobenius_norm(centers);
            const T shift = frobenius_distance(average, centers);
            rel_shift = norm != T(0) ? shift / norm : shift;
        }
        centers = std::move(average);
        r += 1;
        if (tol > T(0) && (rel_shift <= tol || rel_obj <= tol)) break;
        prev = obj;
        if (r == limit) break;
    }

    return kmeans_result(std::move(labels), std::move(centers), r, obj);
}

template KMeansResult<float> run_kgmedians<float>(KMeansJob<float>, float, float);
template KMeansResult<double> run_kgmedians<double>(KMeansJob<double>, double, double);

}  // namespace vesk
