// Subspace outlier degree: a point's reference set is the rows that share
// most of its nearest neighbours; in the attributes where that set is tight
// (variance below alpha times the mean variance) the point's distance from
// the set's mean, over the number of such attributes, is its score.
#include <algorithm>
#include <cmath>

#include "outlier/detectors.hpp"

namespace vesk::outlier {

namespace {

// Scratch of one thread: shared counts by row, and the rows touched.
struct SharedCounts {
    std::vector<uint64_t> count;
    std::vector<uint64_t> touched;
};

// The reference set of p in sorted order: shared counts decreasing, ties by
// row number; the first k' and every row tied with the k'-th, or every other
// row when fewer than k' rows share a neighbour (theta = 0).
std::vector<uint64_t> reference_set(size_t p, const std::vector<std::vector<uint64_t>>& lists,
                                    const std::vector<std::vector<uint64_t>>& reverse, uint64_t kc,
                                    SharedCounts& scratch) {
    const size_t n = lists.size();
    scratch.count.resize(n, 0);
    scratch.touched.clear();
    // s_j = |list(p) ∩ list(j)|: every q of p's list counts once for each j
    // whose list holds q.
    for (uint64_t q : lists[p])
        for (uint64_t j : reverse[q]) {
            if (j == p) continue;
            if (scratch.count[j]++ == 0) scratch.touched.push_back(j);
        }
    std::vector<uint64_t> order = scratch.touched;
    std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
        return scratch.count[a] != scratch.count[b] ? scratch.count[a] > scratch.count[b] : a < b;
    });
    if (kc < n - 1 && order.size() >= kc) {
        const uint64_t theta = scratch.count[order[kc - 1]];
        size_t keep = kc;
        while (keep < order.size() && scratch.count[order[keep]] >= theta) ++keep;
        order.resize(keep);
    } else {
        // theta = 0 (or k' = n - 1): the rows sharing nothing follow in row order.
        for (uint64_t j = 0; j < n; ++j)
            if (j != p && scratch.count[j] == 0) order.push_back(j);
    }
    for (uint64_t j : scratch.touched) scratch.count[j] = 0;
    return order;
}

}  // namespace

template <class T>
OutlierResult<T> subspace_outlier_degree(const DetectorInput<T>& in, uint64_t k, double alpha) {
    const char* label = "SOD";
    const size_t n = in.n();
    const size_t d = in.d();
    const uint64_t kc = clamp_k(k, n);
    if (kc == 0) return constant_result<T>(n, T(0), label);
    const Neighbourhoods<T> found = knn_lists(in, kc);
    std::vector<std::vector<uint64_t>> lists(n);
    for (size_t p = 0; p < n; ++p)
        for (const auto& nb : found[p]) lists[p].push_back(nb.index);
    const std::vector<std::vector<uint64_t>> reverse = reverse_lists(found);

    return OutlierResult<T>::make(point_pass<T, SharedCounts>(n, [&](size_t p, SharedCounts& scratch) {
        const std::vector<uint64_t> ref = reference_set(p, lists, reverse, kc, scratch);
        const double size = static_cast<double>(ref.size());
        std::vector<double> mu(d), var(d);
        for (size_t a = 0; a < d; ++a) {
            double s = 0.0;
            for (uint64_t r : ref) s += static_cast<double>(in.rows.row(r)[a]);
            mu[a] = s / size;
            double q = 0.0;
            for (uint64_t r : ref) {
                const double dv = static_cast<double>(in.rows.row(r)[a]) - mu[a];
                q += dv * dv;
            }
            var[a] = q / size;
        }
        double vbar = -0.0;
        for (size_t a = 0; a < d; ++a) vbar += var[a];
        vbar = d == 0 ? 0.0 : vbar / static_cast<double>(d);
        const double tau = vbar * alpha;
        double dist = 0.0;
        size_t relevant = 0;
        const T* x = in.rows.row(p);
        for (size_t a = 0; a < d; ++a) {
            if (!(var[a] < tau)) continue;
            ++relevant;
            const double dv = static_cast<double>(x[a]) - mu[a];
            dist += dv * dv;
        }
        if (relevant == 0 || !(dist > 0)) return T(0);
        return static_cast<T>(std::sqrt(dist) / static_cast<double>(relevant));
    }), label);
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(subspace_outlier_degree, uint64_t, double)
