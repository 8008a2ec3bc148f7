// Spherical Lloyd: every pass compares every point with every centre; the
// centres are recomputed from running sums and counts that each pass
// changes only by the points that moved. A pass first chooses every
// point's centre, then gathers the changes chunk by chunk in point order.
#include <algorithm>
#include <span>
#include <vector>

#include "api/interrupt.hpp"
#include "api/parallel.hpp"
#include "api/pool.hpp"
#include "cluster/kmeans/spherical/centres.hpp"
#include "cluster/kmeans/spherical/forms.hpp"
#include "cluster/kmeans/spherical/pass.hpp"
#include "cluster/kmeans/spherical/rows.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk::spherical {

namespace {

// Every point's choice among the centres and its similarity to it, in
// small blocks that the pool balances across its threads (the sums that
// depend on the order of the points are gathered afterwards, chunk by
// chunk). `current` null: the first pass.
template <class T, class Rows>
void choose_all(const Rows& rows, const Matrix<T>& centers, const std::vector<uint64_t>* current,
                std::vector<uint64_t>& choice, std::vector<T>& best) {
    const size_t k = centers.rows;
    for_point_blocks(
        rows.rows(), [] { return 0; },
        [&](int, size_t begin, size_t end) {
            const uint64_t* cur = current ? current->data() + begin : nullptr;
            if (cur)
                for (size_t i = 0; i < end - begin; ++i)
                    if (cur[i] >= k) throw InternalFault("index out of bounds: label not below k");
            rows.choose(centers, begin, end, cur, choice.data() + begin, best.data() + begin);
        });
}

}  // namespace

template <class T, class Rows>
KMeansResult<T> spherical_lloyd(Rows& rows, Matrix<T>&& centers, uint64_t max_iter, T tol) {
    const size_t n = rows.rows(), d = rows.cols(), k = centers.rows;
    require_centres(k, n);
    std::vector<uint64_t> labels(n, 0);
    RunningTotals<T> running(k, d);
    rows.centres_changed(centers);

    std::vector<uint64_t> choice(n);
    std::vector<T> best(n);
    choose_all(rows, centers, static_cast<const std::vector<uint64_t>*>(nullptr), choice, best);
    auto first = par_point_chunk_map(std::span<uint64_t>(labels), [&](size_t, std::span<uint64_t> part) {
        ClusterTotals<T> totals(k, d);
        typename Rows::Cursor x(rows);
        const size_t base = first_point(part, labels);
        for (size_t t = 0; t < part.size() && !cancelled_at(t); ++t) {
            x.load(base + t);
            part[t] = choice[base + t];
            totals.join(part[t], x);
            totals.similarity += best[base + t];
        }
        return totals;
    });
    T objective = merge_chunks(running, first).similarity;
    uint64_t i = 1;

    while (max_iter >= 2) {
        const CentreShiftTest<T> shift(tol, centers);
        recompute_centers(centers, running.sums, std::span<const uint64_t>(running.counts));
        rows.centres_changed(centers);
        ++i;
        if (shift.converged(centers)) break;
        choose_all(rows, centers, &labels, choice, best);
        auto parts = par_point_chunk_map(std::span<uint64_t>(labels), [&](size_t, std::span<uint64_t> part) {
            ClusterTotals<T> totals(k, d);
            typename Rows::Cursor x(rows);
            const size_t base = first_point(part, labels);
            for (size_t t = 0; t < part.size() && !cancelled_at(t); ++t) {
                const size_t current = part[t], next = choice[base + t];
                if (next != current) {
                    x.load(base + t);
                    part[t] = next;
                    totals.move(current, next, x);
                }
                totals.similarity += best[base + t];
            }
            return totals;
        });
        const ClusterTotals<T> pass = merge_chunks(running, parts);
        objective = pass.similarity;
        if (pass.changed == 0 || i == max_iter) break;
    }
    return kmeans_result<T>(std::move(labels), std::move(centers), i, -objective);
}

VESK_SPHERICAL_FORM(spherical_lloyd)

}  // namespace vesk::spherical
