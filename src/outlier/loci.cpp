// LOCI: for every critical radius r of a point (a neighbour distance, or
// one over alpha), the number of rows within alpha r of the point against
// the mean of that number over the point's neighbours within r, in units of
// their standard deviation; the score is the largest such deviation.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "outlier/detectors.hpp"

namespace vesk::outlier {

namespace {

// (radius, rows within it), by increasing radius.
struct Critical {
    double radius;
    uint64_t count;
};
using CriticalList = std::vector<Critical>;

// Rows within x: the count of the last radius at most x, 0 before the first.
double count_within(const CriticalList& list, double x) {
    const auto after = std::upper_bound(list.begin(), list.end(), x,
                                        [](double v, const Critical& c) { return v < c.radius; });
    return after == list.begin() ? 0.0 : static_cast<double>((after - 1)->count);
}

template <class T>
CriticalList critical_distances(const NeighbourList<T>& sorted, T rmax, T alpha) {
    struct Entry {
        double radius;
        std::optional<uint64_t> count;
    };
    std::vector<Entry> entries;
    const double a = static_cast<double>(alpha);
    const bool second = std::fabs(a - 1.0) > 2.220446049250313e-16;
    const size_t m = sorted.size();
    for (size_t p = 1; p <= m; ++p) {
        const T t = sorted[p - 1].distance;
        if (t > rmax) break;
        if (p < m && sorted[p].distance == t) continue;
        entries.push_back({static_cast<double>(t), p});
        if (!second) continue;
        const double q = static_cast<double>(t) / a;
        if (!(q > static_cast<double>(rmax)) && !std::isnan(q)) entries.push_back({q, std::nullopt});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.radius < y.radius; });
    CriticalList list;
    list.reserve(entries.size());
    uint64_t running = 0;
    for (const Entry& e : entries) {
        if (e.count) running = *e.count;
        list.push_back({e.radius, running});
    }
    return list;
}

}  // namespace

template <class T>
OutlierResult<T> local_correlation_integral(const DetectorInput<T>& in, T rmax, uint64_t nmin, T alpha) {
    const char* label = "LOCI";
    const size_t n = in.n();
    if (n == 0) return OutlierResult<T>::make({}, label);
    search::Neighbourhoods<T> lists = search::all_range_neighbors(*in.index, in.context(), rmax, true);
    const std::vector<CriticalList> critical = point_pass<CriticalList>(n, [&](size_t i) {
        auto& list = lists[i];
        for (const auto& nb : list) require(nb.index < n, "neighbour index out of bounds");
        std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.distance < y.distance; });
        return critical_distances<T>(list, rmax, alpha);
    });
    const double a = static_cast<double>(alpha);
    const double inf = std::numeric_limits<double>::infinity();
    return OutlierResult<T>::make(point_pass<T>(n, [&](size_t i) {
        const CriticalList& c = critical[i];
        const double f = c.empty() ? 0.0 : c.back().radius;
        const uint64_t e = c.empty() ? 0 : c.back().count;
        if (e < nmin) return std::numeric_limits<T>::infinity();
        const NeighbourList<T>& list = lists[i];
        size_t within = 0;
        while (within < list.size() && static_cast<double>(list[within].distance) <= f) ++within;
        double score = 0;
        // Radii ascend through the entries, and with a finite alpha > 0 so
        // do the counting radii: each neighbour's count is then read by a
        // cursor over its list that only moves forward (the entry a binary
        // search would find), its next radius kept beside the counts.
        const bool ascending = a > 0 && std::isfinite(a);
        std::vector<double> counts(within, 0.0), next(within);
        std::vector<size_t> cursor(within, 0);
        for (size_t j = 0; j < within; ++j) {
            const CriticalList& cj = critical[list[j].index];
            next[j] = cj.empty() ? inf : cj[0].radius;
        }
        // The counts are whole numbers, so their sum is exact in any order
        // and is kept up to date as counts change.
        double total = 0;
        size_t prefix = 0;
        for (const Critical& entry : c) {
            if (entry.count < nmin) continue;
            const double r = entry.radius;
            const double counting = r * a;
            const double own = count_within(c, counting);
            const size_t counted = prefix;
            while (prefix < within && static_cast<double>(list[prefix].distance) <= r) ++prefix;
            if (prefix == 0) continue;
            for (size_t j = 0; j < prefix; ++j) {
                const CriticalList& cj = critical[list[j].index];
                const double before = j < counted ? counts[j] : 0.0;
                if (!ascending) {
                    counts[j] = count_within(cj, counting);
                } else if (next[j] <= counting) {
                    size_t& at = cursor[j];
                    while (at < cj.size() && cj[at].radius <= counting) ++at;
                    counts[j] = static_cast<double>(cj[at - 1].count);
                    next[j] = at < cj.size() ? cj[at].radius : inf;
                }
                total += counts[j] - before;
            }
            const double k = static_cast<double>(prefix);
            const double mean = total / k;
            // Only a mean above the point's own count can raise the score
            // (a deviation of 0 or below, or 0/0, never does).
            if (!(mean > own)) continue;
            double sq = 0;
            for (size_t j = 0; j < prefix; ++j) sq += (counts[j] - mean) * (counts[j] - mean);
            double m = (mean - own) / std::sqrt(sq / k);
            if (std::isnan(m)) m = 0;
            if (m > score) score = m;
        }
        if (score == inf) return std::numeric_limits<T>::infinity();
        return static_cast<T>(score);
    }), label);
}

template OutlierResult<float> local_correlation_integral(const DetectorInput<float>&, float, uint64_t, float);
template OutlierResult<double> local_correlation_integral(const DetectorInput<double>&, double, uint64_t, double);

}  // namespace vesk::outlier
