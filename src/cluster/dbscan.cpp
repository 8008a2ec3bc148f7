#include "cluster/dbscan.hpp"

#include <algorithm>
#include <span>

#include "cluster/eps_neighbourhood.hpp"
#include "cluster/neighbourhoods_ahead.hpp"

namespace vesk {

namespace {
constexpr int64_t unvisited = -2;
constexpr int64_t noise = -1;

// The expansion over neighbourhoods searched ahead on the pool (Id: the
// type they are kept in).
template <class T, class Id>
std::vector<int64_t> expand_clusters(const EpsNeighbourhoods<T>& range, uint64_t min_points) {
    const size_t n = range.points();
    std::vector<int64_t> labels(n, unvisited);
    NeighbourhoodsAhead<T, Id> ahead(range, NeighbourhoodsAhead<T, Id>::default_budget(n));
    ahead.search_in_index_order();
    // Points of the growing cluster whose neighbourhood is still to be
    // read. A point is labelled when it is queued, so it is queued once;
    // the order it comes out in changes no label.
    std::vector<size_t> pending;
    size_t c = 0;          // the scan's point
    size_t scan_ahead = 0;  // the scan's points below it are past, or in a batch
    // Points whose neighbourhoods will be read later, to search with one
    // that is read now: the queue from its top, then the unvisited points
    // ahead of the scan.
    auto next = [&](std::vector<size_t>& batch, size_t limit) {
        const size_t looked = std::min(pending.size(), 4 * limit);
        for (size_t i = 0; i < looked && batch.size() < limit; ++i) {
            const size_t q = pending[pending.size() - 1 - i];
            if (!ahead.kept(q)) batch.push_back(q);
        }
        for (scan_ahead = std::max(scan_ahead, c + 1); scan_ahead < n && batch.size() < limit; ++scan_ahead)
            if (labels[scan_ahead] == unvisited && !ahead.kept(scan_ahead)) batch.push_back(scan_ahead);
    };
    int64_t next_cluster = 0;
    // A point within eps of a core point of the growing cluster.
    auto reach = [&](size_t q) {
        int64_t& label = labels[q];
        if (label == noise) {
            label = next_cluster;  // border point, already queried
        } else if (label == unvisited) {
            label = next_cluster;
            pending.push_back(q);
        }
    };
    for (; c < n; ++c) {
        throw_if_interrupted();
        if (labels[c] != unvisited) continue;
        std::span<const Id> neighbours = ahead.take(c, next);
        if (neighbours.size() < min_points) {
            labels[c] = noise;  // may still become a border point
            continue;
        }
        labels[c] = next_cluster;
        for (const Id q : neighbours) reach(q);
        while (!pending.empty()) {
            const size_t e = pending.back();
            pending.pop_back();
            neighbours = ahead.take(e, next);
            if (neighbours.size() >= min_points)
                for (const Id q : neighbours) reach(q);
        }
        ++next_cluster;
    }
    return labels;
}

}  // namespace

template <class T>
std::vector<int64_t> run_dbscan(const search::SearchIndex& index, const search::SearchContext<T>& context, T eps,
                                uint64_t min_points) {
    require_valid_eps(eps);
    const EpsNeighbourhoods<T> range(index, context, eps);
    if (range.points() <= UINT32_MAX) return expand_clusters<T, uint32_t>(range, min_points);
    return expand_clusters<T, uint64_t>(range, min_points);
}

template std::vector<int64_t> run_dbscan<float>(const search::SearchIndex&, const search::SearchContext<float>&, float,
                                                uint64_t);
template std::vector<int64_t> run_dbscan<double>(const search::SearchIndex&, const search::SearchContext<double>&,
                                                 double, uint64_t);

}  // namespace vesk
