// k-harmonic means: every point pulls on every centre, weighted through the
// harmonic average of the p-th powers of its distances to all centres.
#include <cmath>
#include <limits>
#include <utility>

#include "cluster/kmeans/init/seeding.hpp"
#include "cluster/kmeans/variant_support.hpp"
#include "cluster/kmeans/variants.hpp"

namespace vesk {

namespace {

// Row by row: the smallest distance, lowest index on ties, NaN never wins.
template <class T>
std::vector<uint64_t> labels_from(const std::vector<T>& D, size_t n, size_t k) {
    std::vector<uint64_t> labels(n, 0);
    for (size_t i = 0; i < n && k > 1; ++i) {
        const T* row = D.data() + i * k;
        T best = row[0];
        for (size_t j = 1; j < k; ++j)
            if (row[j] < best) {
                best = row[j];
                labels[i] = j;
            }
    }
    return labels;
}

}  // namespace

template <class T>
KMeansResult<T> run_kharmonic(KMeansJob<T> job, T p) {
    using namespace variants;
    const size_t k = job.k;
    require(k > 0, "assertion failed: k > 0");
    require(p > T(0), "assertion failed: p > N::zero()");
    const uint64_t max_iter = job.params->max_iter;
    const T tol = job.tol;
    Matrix<T> storage;
    const MatrixView<T> rows = to_standard_layout(job.data, storage);
    const size_t n = rows.rows, d = rows.cols;

    // The tables come first: a k that cannot be held fails here, before the
    // seeding walks k centres.
    std::vector<T> D = point_table<T>(n, k);   // Euclidean distances, point-major
    std::vector<T> Q = point_table<T>(n, k);   // memberships
    Matrix<T> centers = centre_array<T>(k, d);
    init_centers<T>(job.init, rows, centers, k);
    poll_or_stop();

    std::vector<T> w(n), S(n);                  // point factors; sums of D^-p
    const T inf = std::numeric_limits<T>::infinity();
    const T kf = static_cast<T>(k);
    const T neg_p = -p, neg_p2 = -(p + T(2));

    T reported = inf;
    uint64_t n_iter = 0;
    T prev = inf;
    for (uint64_t r = 1; max_iter > 0; ++r) {
        throw_if_interrupted();
        for_point_runs(n, [&](size_t lo, size_t hi) {
            for (size_t i = lo; i < hi; ++i) {
                const T* x = rows.row(i);
                T* Di = D.data() + i * k;
                T s = T(0);
                for (size_t j = 0; j < k; ++j) {
                    Di[j] = std::sqrt(sqdist(centers.row(j), x, d));
                    s += Di[j] > T(0) ? std::pow(Di[j], neg_p) : inf;
                }
                S[i] = s;
            }
        });
        // A point at zero distance from a centre has S = inf and adds 0.
        T obj = T(0);
        for (size_t i = 0; i < n; ++i) obj += kf / S[i];

        if (std::abs(prev - obj) < tol) {
            n_iter = r;
            reported = obj == T(0) ? prev : obj;
            break;
        }

        // Memberships q_ij ~ d_ij^-(p+2) and point factors w_i = sum d^-(p+2)
        // / (sum d^-p)^2. A centre at zero distance gets nothing from the
        // point.
        for_point_runs(n, [&](size_t lo, size_t hi) {
            for (size_t i = lo; i < hi; ++i) {
                const T* Di = D.data() + i * k;
                T* Qi = Q.data() + i * k;
                T sa = T(0), tb = T(0);
                for (size_t j = 0; j < k; ++j) {
                    if (Di[j] > T(0)) {
                        const T a = std::pow(Di[j], neg_p);
                        const T b = std::pow(Di[j], neg_p2);
                        sa += a;
                        tb += b;
                        Qi[j] = b;
                    } else {
                        Qi[j] = T(0);
                    }
                }
                const T sq = sa * sa;
                w[i] = sq > T(0) ? tb / sq : T(0);
                if (tb > T(0))
                    for (size_t j = 0; j < k; ++j) Qi[j] /= tb;
            }
        });

        // Centres as weighted means. A centre that receives no weight (every
        // point lies on it, or there are no points) stays where it is: moving
        // it to the origin would throw away a perfect fit.
        parallel_for_each(k, [&](size_t j) {
            std::vector<T> acc(d, T(0));
            T W = T(0);
            for (size_t i = 0; i < n; ++i) {
                const T q = Q[i * k + j];
                if (q == T(0)) continue;
                const T a = q * w[i];
                const T* x = rows.row(i);
                for (size_t t = 0; t < d; ++t) acc[t] += a * x[t];
                W += a;
            }
            if (W == T(0)) return;
            const T inv = T(1) / W;
            T* c = centers.row(j);
            for (size_t t = 0; t < d; ++t) c[t] = acc[t] * inv;
        });

        prev = obj;
        if (r == max_iter) {
            n_iter = max_iter;
            reported = obj;
            break;
        }
    }

    return kmeans_result(labels_from(D, n, k), std::move(centers), n_iter, reported);
}

template KMeansResult<float> run_kharmonic<float>(KMeansJob<float>, float);
template KMeansResult<double> run_kharmonic<double>(KMeansJob<double>, double);

}  // namespace vesk
