// Dynamic-window outlier factor: every point gets a window radius from the
// spread of its nearest neighbours; the windows grow by delta each
// iteration, the points are clustered by them (the connected components of
// "a lies within p's window"), and each point gains (old cluster size - 1) /
// new size, until no point is alone or no window is finite.
#include <cmath>
#include <limits>

#include "api/union_find.hpp"
#include "outlier/detectors.hpp"
#include "search/covertree/knn.hpp"
#include "search/dispatch.hpp"

namespace vesk::outlier {

namespace {

// a_p, the mean distance between the pairs of p's neighbours, and the
// smallest positive distance among those pairs.
template <class T>
struct Spread {
    T average = 0;
    T least_positive = std::numeric_limits<T>::infinity();
    bool counted = false;  // the list holds two neighbours or more
};

template <class T>
Spread<T> neighbour_spread(const DetectorInput<T>& in, const NeighbourList<T>& list) {
    Spread<T> s;
    const size_t m = list.size();
    if (m < 2) return s;
    T sum = 0;
    for (size_t i = 0; i < m; ++i)
        for (size_t j = i + 1; j < m; ++j) {
            const T dist = in.distance(list[i].index, list[j].index);
            sum += dist;
            if (dist > 0 && dist < s.least_positive) s.least_positive = dist;
        }
    s.average = sum / static_cast<T>(m * (m - 1) / 2);
    s.counted = true;
    return s;
}

// The cluster size of every point under the windows `radius`: the range
// searches of a block of points run on the pool, the joins follow in order.
template <class T>
std::vector<uint64_t> cluster_sizes(const DetectorInput<T>& in, const std::vector<T>& radius) {
    const size_t n = in.n();
    const search::SearchContext<T> context = in.context();
    UnionFind forest(n);
    constexpr size_t block = 512;
    // Kept across the points of a run.
    struct Scratch {
        search::NeighborList<T> found;
        search::CoverScratch<T> cover;
    };
    for (size_t begin = 0; begin < n; begin += block) {
        const size_t end = std::min(n, begin + block);
        const std::vector<std::vector<uint64_t>> hits =
            point_pass<std::vector<uint64_t>, Scratch>(end - begin, [&](size_t i, Scratch& s) {
            const size_t q = begin + i;
            const search::SearchQuery<T> query{std::nullopt, &context, q};
            search::search_range_unordered(*in.index, query, radius[q], s.found, &s.cover);
            std::vector<uint64_t> out;
            out.reserve(s.found.size());
            for (const auto& h : s.found) {
                require(h.index < n, "neighbour index out of bounds");
                out.push_back(h.index);
            }
            return out;
        });
        for (size_t i = 0; i < hits.size(); ++i)
            for (uint64_t a : hits[i]) forest.union_sets(begin + i, a);
    }
    std::vector<uint64_t> sizes(n);
    for (size_t p = 0; p < n; ++p) sizes[p] = forest.set_size(p);
    return sizes;
}

}  // namespace

template <class T>
OutlierResult<T> dynamic_window_outlier_factor(const DetectorInput<T>& in, uint64_t k, double delta_in) {
    const char* label = "DWOF";
    const size_t n = in.n();
    if (n == 0) return OutlierResult<T>::make({}, label);
    const T delta = static_cast<T>(delta_in);
    const T inf = std::numeric_limits<T>::infinity();
    const Neighbourhoods<T> lists = knn_lists(in, clamp_k(k, n));

    const std::vector<Spread<T>> spread =
        point_pass<Spread<T>>(n, [&](size_t p) { return neighbour_spread(in, lists[p]); });
    T least_positive = inf, least_average = inf;
    for (const Spread<T>& s : spread) {
        if (s.least_positive < least_positive) least_positive = s.least_positive;
        if (s.counted && s.average < least_average) least_average = s.average;
    }
    std::vector<T> radius(n, inf);
    if (least_average > 0 && least_average < inf)
        for (size_t p = 0; p < n; ++p)
            if (std::isfinite(spread[p].average)) radius[p] = (least_positive * spread[p].average) / least_average;

    std::vector<T> scores(n, T(0));
    std::vector<uint64_t> old_size(n, 1);
    CancelToken* token = current_cancel_token();
    for (;;) {
        if (token->is_set()) throw ComputeError("interrupted");
        for (T& r : radius) r *= delta;
        const std::vector<uint64_t> new_size = cluster_sizes(in, radius);
        bool alone = false;
        for (size_t p = 0; p < n; ++p) {
            alone |= new_size[p] == 1;
            const double g = static_cast<double>(old_size[p] - 1) / static_cast<double>(new_size[p]);
            scores[p] += static_cast<T>(g);
        }
        old_size = new_size;
        bool finite = false, negative = false;
        for (T r : radius) {
            finite |= std::isfinite(r);
            negative |= r < 0;
        }
        if (!alone || !finite) break;
        // With |delta| <= 1 the windows never grow again: a point alone
        // under windows none of which is negative stays alone for ever.
        if (!negative && !(std::fabs(delta) > 1))
            throw ComputeError("delta must exceed 1 in magnitude while a point stays alone in its window");
    }
    return OutlierResult<T>::make(std::move(scores), label);
}

}  // namespace vesk::outlier

VESK_OUTLIER_DETECTOR(dynamic_window_outlier_factor, uint64_t, double)
