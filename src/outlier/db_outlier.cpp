// Distance-based outliers: how many rows lie within radius d of a point,
// the point itself counted. The score is the fraction outside; the
// detection marks a point whose count falls below floor((1 - p) n).
#include <cmath>
#include <limits>

#include "outlier/detectors.hpp"
#include "search/covertree/knn.hpp"
#include "search/dispatch.hpp"

namespace vesk::outlier {

namespace {

// c(i) for every point: one range search each, on the pool.
template <class T>
std::vector<uint64_t> range_counts(const DetectorInput<T>& in, T d) {
    const search::SearchContext<T> context = in.context();
    const size_t n = in.n();
    // Kept across the points of a run.
    struct Scratch {
        search::NeighborList<T> hits;
        search::CoverScratch<T> cover;
    };
    return fallible_point_pass<uint64_t, Scratch>(n, [&](size_t i, Scratch& s) {
        const search::SearchQuery<T> query{std::nullopt, &context, i};
        search::search_range_unordered(*in.index, query, d, s.hits, &s.cover);
        return static_cast<uint64_t>(s.hits.size());
    });
}

// floor(x) as a count, saturating: negative or NaN gives 0.
uint64_t saturating_count(double x) {
    if (!(x > 0)) return 0;
    if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(x);
}

}  // namespace

template <class T>
OutlierResult<T> db_outlier_score(const DetectorInput<T>& in, T d) {
    const size_t n = in.n();
    const std::vector<uint64_t> counts = range_counts(in, d);
    std::vector<T> scores(n);
    for (size_t i = 0; i < n; ++i)
        scores[i] = static_cast<T>(1.0 - static_cast<double>(counts[i]) / static_cast<double>(n));
    return OutlierResult<T>::make(std::move(scores), "DBOutlierScore");
}

template <class T>
OutlierResult<T> db_outlier_detection(const DetectorInput<T>& in, T d, double p) {
    const size_t n = in.n();
    if (n == 0) {
        OutlierResult<T> empty = OutlierResult<T>::make({}, "DBOutlierDetection");
        empty.baseline = 1;
        return empty;
    }
    const uint64_t t = saturating_count(std::floor((1.0 - p) * static_cast<double>(n)));
    const std::vector<uint64_t> counts = range_counts(in, d);
    std::vector<T> scores(n);
    for (size_t i = 0; i < n; ++i) scores[i] = counts[i] < t ? T(1) : T(0);
    return OutlierResult<T>::make(std::move(scores), "DBOutlierDetection");
}

template OutlierResult<float> db_outlier_score(const DetectorInput<float>&, float);
template OutlierResult<double> db_outlier_score(const DetectorInput<double>&, double);
template OutlierResult<float> db_outlier_detection(const DetectorInput<float>&, float, double);
template OutlierResult<double> db_outlier_detection(const DetectorInput<double>&, double, double);

}  // namespace vesk::outlier
