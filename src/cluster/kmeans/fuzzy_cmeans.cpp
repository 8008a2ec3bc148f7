// Fuzzy c-means: every point belongs to every cluster with a membership;
// centres are means weighted by memberships to the power m, memberships
// come from the squared distances to those centres. Starts from the Lloyd
// family's hard first assignment; stops when no label changes.
#include <cmath>
#include <utility>

#include "api/parallel.hpp"
#include "cluster/kmeans/lloyd.hpp"
#include "cluster/kmeans/variant_support.hpp"
#include "cluster/kmeans/variants.hpp"

namespace vesk {

template <class T>
FuzzyCMeansResult<T> run_fuzzy_lloyd(KMeansJob<T> job, T m) {
    using namespace variants;
    require(m > T(1), "fuzziness exponent must be > 1");
    const uint64_t max_iter = job.params->max_iter;
    const size_t k = job.k;
    Matrix<T> storage;
    const MatrixView<T> rows = to_standard_layout(job.data, storage);
    const size_t n = rows.rows, d = rows.cols;

    Matrix<T> centers = centre_array<T>(k, d);
    std::vector<uint64_t> labels(n, 0);
    {
        std::vector<uint64_t> counts(k, 0);
        Matrix<T> sums(k, d);
        lloyd_initial_assignment<T>(job.init, rows, k, centers, labels, counts, sums);
    }
    require_centres(n, k);

    // U: memberships; P: memberships to the power m, the centre step's
    // weights (the one-hot start has weights 1 and 0).
    std::vector<T> U = point_table<T>(n, k);
    for (size_t i = 0; i < n; ++i) U[i * k + labels[i]] = T(1);
    std::vector<T> P = U;
    std::vector<T> terms = point_table<T>(n, k);  // J's terms, added in (point, cluster) order
    T objective = T(0);

    auto finish = [&](uint64_t n_iter) {
        FuzzyCMeansResult<T> r;
        r.labels = std::move(labels);
        r.centers = std::move(centers);
        r.memberships = Matrix<T>();
        r.memberships.rows = n;
        r.memberships.cols = k;
        r.memberships.values = std::move(U);
        r.n_iter = n_iter;
        r.objective = objective;
        return r;
    };
    if (max_iter == 0) return finish(0);

    const T e = T(1) / (m - T(1));
    // pow(x, 1) and pow(1, y) are exact, so m = 2 needs no power in the
    // k x k sums, and neither does a point's own ratio D2[j] / D2[j].
    const bool e_is_one = e == T(1);
    for (uint64_t r = 1;; ++r) {
        throw_if_interrupted();

        // Centre step: each centre's sums run over the points in order; a
        // centre without weight keeps its place.
        parallel_for_each(k, [&](size_t j) {
            std::vector<T> acc(d, T(0));
            T W = T(0);
            for (size_t i = 0; i < n; ++i) {
                const T w = P[i * k + j];
                if (w == T(0)) continue;
                const T* x = rows.row(i);
                for (size_t t = 0; t < d; ++t) acc[t] += w * x[t];
                W += w;
            }
            if (W == T(0)) return;
            const T inv = T(1) / W;
            T* c = centers.row(j);
            for (size_t t = 0; t < d; ++t) c[t] = acc[t] * inv;
        });
        if (n == 0) return finish(r);

        // Membership step, point by point (independent, so on the pool). A
        // point costs k x k powers, so a chunk stops early once the call is
        // cancelled (the map then fails with "interrupted").
        const std::span<uint64_t> all(labels);
        const std::vector<uint64_t> changed_per_chunk =
            par_point_chunk_map(all, [&](size_t, std::span<uint64_t> chunk) {
                const size_t offset = static_cast<size_t>(chunk.data() - labels.data());
                const CancelToken* token = current_cancel_token();
                std::vector<T> D2(k);
                uint64_t changed = 0;
                for (size_t q = 0; q < chunk.size(); ++q) {
                    if ((q & 15) == 15 && token->is_set()) break;
                    const size_t i = offset + q;
                    const T* x = rows.row(i);
                    T* Ui = U.data() + i * k;
                    T* Pi = P.data() + i * k;
                    T* Ti = terms.data() + i * k;
                    size_t zero_at = k;
                    for (size_t j = 0; j < k; ++j) {
                        D2[j] = sqdist(x, centers.row(j), d);
                        if (D2[j] == T(0)) zero_at = j;  // the highest such centre
                    }
                    uint64_t label = 0;
                    if (zero_at < k) {
                        // On a centre: wholly its member; nothing for J.
                        for (size_t j = 0; j < k; ++j) {
                            Ui[j] = Pi[j] = j == zero_at ? T(1) : T(0);
                            Ti[j] = T(0);
                        }
                        label = zero_at;
                    } else {
                        T best = T(0);
                        for (size_t j = 0; j < k; ++j) {
                            T s = T(0);
                            for (size_t l = 0; l < k; ++l) {
                                const T ratio = D2[j] / D2[l];
                                s += e_is_one || ratio == T(1) ? ratio : std::pow(ratio, e);
                            }
                            const T u = T(1) / s;
                            Ui[j] = u;
                            Pi[j] = std::pow(u, m);
                            Ti[j] = D2[j] * Pi[j];
                            if (u > best) {
                                best = u;
                                label = j;
                            }
                        }
                    }
                    if (label != chunk[q]) {
                        chunk[q] = label;
                        changed += 1;
                    }
                }
                return changed;
            });
        objective = T(0);
        for (const T t : terms) objective += t;
        uint64_t changed = 0;
        for (uint64_t c : changed_per_chunk) changed += c;
        if (changed == 0 || r >= max_iter) return finish(r);
    }
}

template FuzzyCMeansResult<float> run_fuzzy_lloyd<float>(KMeansJob<float>, float);
template FuzzyCMeansResult<double> run_fuzzy_lloyd<double>(KMeansJob<double>, double);

}  // namespace vesk
