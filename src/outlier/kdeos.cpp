// KDEOS: for every neighbourhood size k = kmin'..kmax', each point spreads
// a kernel with a bandwidth of the mean distance of its k nearest list
// entries over its list (itself included); a point's density at each k is
// compared with its list's densities as a z-score, and the mean z over all
// sizes goes through the standard normal distribution function.
#include <algorithm>
#include <cmath>
#include <limits>

#include "api/interrupt.hpp"
#include "outlier/detectors.hpp"
#include "statistics/gamma.hpp"

namespace vesk::outlier {

namespace {

// What one point adds to the density table: cell (o, column), value c.
struct Contribution {
    uint64_t cell;
    double value;
};

struct KdeosSizes {
    uint64_t kmin, nk, kq;
    double dims, ibw_ceiling;
    double scale;
    DensityKernel kernel;
};

// The contributions of point p in the order they are added: sizes
// ascending, each list walked until a value falls below 1e-20.
template <class T>
void spread(const NeighbourList<T>& list, const KdeosSizes& s, std::vector<Contribution>& out) {
    double sum = 0;
    for (uint64_t size = 1; size <= s.kq; ++size) {
        sum += static_cast<double>(list[size - 1].distance);
        if (size < s.kmin) continue;
        double ibw = s.scale * sum > 0 ? static_cast<double>(size) / (s.scale * sum)
                                       : std::numeric_limits<double>::infinity();
        ibw = std::fmin(ibw, s.ibw_ceiling);
        const double sca = std::pow(ibw, s.dims);
        const uint64_t column = size - s.kmin;
        const bool zero_bandwidth = std::isinf(sca) || std::isnan(sca);
        for (const auto& e : list) {
            const double c = zero_bandwidth
                                 ? (e.distance == 0 ? 1.0 : 0.0)
                                 : sca * density_kernel_value(s.kernel, ibw * static_cast<double>(e.distance));
            out.push_back({e.index * s.nk + column, c});
            if (c < 1e-20) break;
        }
        if (column + 1 == s.nk) break;
    }
}

// Phi(z) by the error function: erf(x) = sign(x) P(1/2, x^2).
double standard_normal_cdf(double z) {
    const double x = z / 1.4142135623730951;
    if (x == 0) return 0.5;
    if (std::isnan(x)) return x;
    if (std::isinf(x)) return x > 0 ? 1.0 : 0.0;
    const double erf = std::copysign(statistics::regularized_lower_gamma(0.5, x * x), x);
    return (erf + 1) * 0.5;
}

}  // namespace

template <class T>
OutlierResult<T> kdeos(const DetectorInput<T>& in, uint64_t kmin, uint64_t kmax, DensityKernel kernel,
                       double min_bandwidth, double scale, std::optional<uint64_t> idim) {
    const size_t n = in.n();
    if (n == 0) return OutlierResult<T>::make({}, "KDEOS");
    KdeosSizes s;
    s.kmin = std::max<uint64_t>(kmin, 1);
    const uint64_t kmax_ = std::max(kmax, s.kmin);
    s.nk = kmax_ - s.kmin + 1;
    s.kq = std::min<uint64_t>(n - 1, kmax_);
    s.dims = static_cast<double>(idim && *idim != 0 ? *idim : in.d());
    s.ibw_ceiling = min_bandwidth > 0 ? 1.0 / (min_bandwidth * scale) : std::numeric_limits<double>::infinity();
    s.scale = scale;
    s.kernel = kernel;

    const search::Neighbourhoods<T> lists = search::all_knn_neighbors(*in.index, in.context(), s.kq + 1, true, s.kq + 1);
    for (const NeighbourList<T>& list : lists) {
        require(list.size() >= s.kq, "neighbour list shorter than k");
        for (const auto& e : list) require(e.index < n, "neighbour index out of bounds");
    }

    // The table is summed in point order; the contributions of a block of
    // points are computed on the pool first.
    std::vector<double> table(static_cast<size_t>(n * s.nk), 0.0);
    CancelToken* token = current_cancel_token();
    // A block small enough that its contributions (up to nk list lengths a
    // point) stay a few megabytes.
    constexpr size_t block = 256;
    for (size_t begin = 0; begin < n; begin += block) {
        if (token->is_set()) throw ComputeError("interrupted");
        const size_t end = std::min(n, begin + block);
        const std::vector<std::vector<Contribution>> parts =
            point_pass<std::vector<Contribution>>(end - begin, [&](size_t i) {
                std::vector<Contribution> out;
                spread<T>(lists[begin + i], s, out);
                return out;
            },
            8);
        for (const auto& part : parts)
            for (const Contribution& c : part) table[c.cell] += c.value;
    }

    const double nk = static_cast<double>(s.nk);
    return OutlierResult<T>::make(point_pass<T>(n,
                                                [&](size_t p) {
                                                    const NeighbourList<T>& list = lists[p];
                                                    const size_t b = list.size();
                                                    if (b == 0) return T(1);
                                                    double z = 0;
                                                    for (uint64_t j = 0; j < s.nk; ++j) {
                                                        double sum = 0;
                                                        for (const auto& e : list) sum += table[e.index * s.nk + j];
                                                        const double mean = sum / static_cast<double>(b);
                                                        double sq = 0;
                                                        for (const auto& e : list) {
                                                            const double dv = table[e.index * s.nk + j] - mean;
                                                            sq += dv * dv;
                                                        }
                                                        const double var = sq / static_cast<double>(b - 1);
                                                        if (var > 0) z += (mean - table[p * s.nk + j]) / std::sqrt(var);
                                                    }
                                                    return static_cast<T>(standard_normal_cdf(z / nk));
                                                }),
                                  "KDEOS");
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(kdeos, uint64_t, uint64_t, vesk::outlier::DensityKernel, double, double,
                      std::optional<uint64_t>)
