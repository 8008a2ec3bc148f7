// LB-ABOD: a cheap lower bound of every row's angle-based outlier factor
// from its k nearest rows in the feature space; then the rows in order of
// increasing bound get their exact factor until the next bound exceeds the
// largest of the l' smallest factors found. Unrefined rows keep their
// (possibly negative) bound. Bounds and refinement use the pool; the
// refinement's walk stays in order. Two forms: the plain dot product, or an ABOD
// kernel.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "outlier/abof.hpp"
#include "outlier/detectors.hpp"

namespace vesk::outlier {

namespace {

// The plain inner product, summed in column order from -0.0.
template <class T>
struct PlainDot {
    T operator()(std::span<const T> x, std::span<const T> y) const {
        T s = T(-0.0);
        for (size_t c = 0; c < x.size(); ++c) s += x[c] * y[c];
        return s;
    }
};

template <class T>
struct BoundNeighbor {
    T dab;
    uint64_t index;
    T kab;
};

template <class T, class Product>
T abof_lower_bound(const DetectorInput<T>& in, size_t a, uint64_t k, const Product& product,
                   const std::vector<T>& self_value) {
    constexpr T inf = std::numeric_limits<T>::infinity();
    const size_t n = in.n();
    const std::span<const T> row_a = in.row(a);
    const T kaa = self_value[a];
    T t_sum = 0, u_sum = 0;
    std::vector<BoundNeighbor<T>> records;
    records.reserve(n - 1);
    for (size_t b = 0; b < n; ++b) {
        if (b == a) continue;
        const T kab = product(row_a, in.row(b));
        const T dab = ((kaa + self_value[b]) - kab) - kab;
        if (dab > 0) {
            const T q = 1 / dab;
            t_sum = t_sum + q;
            u_sum = u_sum + std::sqrt(q);
        }
        records.push_back({dab, b, kab});
    }
    std::stable_sort(records.begin(), records.end(), [](const auto& x, const auto& y) { return x.dab < y.dab; });
    const size_t m = static_cast<size_t>(std::min<uint64_t>(n - 1, k));
    if (m < 2 || !(u_sum > 0)) return inf;
    T s1 = 0, s2 = 0, q = 0;
    for (size_t j = 0; j < m; ++j) {
        const BoundNeighbor<T>& b = records[j];
        if (!(b.dab > 0)) continue;
        const std::span<const T> row_b = in.row(b.index);
        for (size_t l = j + 1; l < m; ++l) {
            const BoundNeighbor<T>& c = records[l];
            if (!(c.dab > 0)) continue;
            const T pbc = product(row_b, in.row(c.index));
            const T v = 1 / (b.dab * c.dab);
            const T x = v * (kaa + ((pbc - b.kab) - c.kab));
            q = q + v;
            s1 = s1 + std::sqrt(v) * x;
            s2 = s2 + std::sqrt(v) * (x * x);
        }
    }
    const T w2 = u_sum * u_sum;
    if (!(w2 > 0)) return inf;
    const T mean = ((s1 + s1) + ((t_sum * t_sum) - (q + q))) / w2;
    return ((s2 + s2) / w2) - mean * mean;
}

// The largest of the best values, folded from the first.
template <class T>
T largest(const std::vector<T>& best) {
    T mx = best[0];
    for (size_t i = 1; i < best.size(); ++i) mx = mx > best[i] ? mx : best[i];
    return mx;
}

template <class T, class Product>
OutlierResult<T> lb_abod_with(const DetectorInput<T>& in, uint64_t k, uint64_t l, const Product& product,
                              const AbodKernel<T>& kernel) {
    const size_t n = in.n();
    const std::vector<T> self_product = kernel_self_values(in, product);
    const std::vector<T> bounds =
        point_pass<T>(n, [&](size_t a) { return abof_lower_bound(in, a, k, product, self_product); }, 4);
    std::vector<T> scores = bounds;
    std::vector<uint64_t> order(n);
    std::iota(order.begin(), order.end(), uint64_t{0});
    std::stable_sort(order.begin(), order.end(), [&](uint64_t x, uint64_t y) { return bounds[x] < bounds[y]; });

    const size_t keep = static_cast<size_t>(std::min<uint64_t>(l, n));
    if (keep > 0) {
        const std::vector<T> self_value = kernel_self_values(in, kernel);
        std::vector<uint64_t> all(n);
        std::iota(all.begin(), all.end(), uint64_t{0});
        // The factors of the next rows in the order are computed ahead on
        // the pool, a batch at a time; the walk below takes them in order
        // and stops where the one-by-one walk would, so at most a batch's
        // factors are computed in vain.
        const size_t batch = 2 * current_pool().threads();
        std::vector<T> best;
        bool stopped = false;
        for (size_t first = 0; first < n && !stopped; first += batch) {
            const size_t count = std::min(batch, n - first);
            const std::vector<T> factors = point_pass<T>(
                count,
                [&](size_t b) { return angle_based_outlier_factor(in, order[first + b], std::span(all), kernel, self_value); },
                1);
            for (size_t b = 0; b < count; ++b) {
                const uint64_t i = order[first + b];
                if (best.size() == keep && bounds[i] > largest(best)) {
                    stopped = true;
                    break;
                }
                const T f = factors[b];
                scores[i] = f;
                if (best.size() < keep) {
                    best.push_back(f);
                } else {
                    const T mx = largest(best);
                    if (f < mx) *std::find(best.begin(), best.end(), mx) = f;
                }
            }
        }
    }
    return angle_based_result(std::move(scores), "LBABOD");
}

}  // namespace

template <class T>
OutlierResult<T> lb_abod(const DetectorInput<T>& in, uint64_t k, uint64_t l) {
    AbodKernel<T> linear;
    linear.degree = 1;
    return lb_abod_with(in, k, l, PlainDot<T>{}, linear);
}

template <class T>
OutlierResult<T> lb_abod_kernel(const DetectorInput<T>& in, uint64_t k, uint64_t l, AbodKernel<T> kernel) {
    return lb_abod_with(in, k, l, kernel, kernel);
}

template OutlierResult<float> lb_abod_kernel(const DetectorInput<float>&, uint64_t, uint64_t, AbodKernel<float>);
template OutlierResult<double> lb_abod_kernel(const DetectorInput<double>&, uint64_t, uint64_t, AbodKernel<double>);

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(lb_abod, uint64_t, uint64_t)
