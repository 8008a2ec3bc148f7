#include "cluster/parallel_dbscan.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <utility>

#include "api/pool.hpp"
#include "api/union_find.hpp"
#include "cluster/eps_neighbourhood.hpp"

namespace vesk {

namespace {

constexpr size_t not_core = std::numeric_limits<size_t>::max();

// Union by size over the core ranks 0..m-1.
using CoreForest = UnionFind;

// Core points whose neighbourhoods are read together on the pool before
// their unions are made in rank order.
constexpr size_t union_block = 4096;

// Neighbourhoods kept from the core-point pass, as 32-bit point numbers,
// up to 64 entries per point in all; a point whose neighbourhood did not
// fit has none kept and is read again.
class NeighbourStore {
public:
    explicit NeighbourStore(size_t n)
        : lists_(n <= UINT32_MAX ? n : 0), budget_(n <= UINT32_MAX / 64 ? 64 * n : 0) {}

    // Called once per point, from any pool thread.
    template <class T>
    void keep(size_t p, const search::NeighborList<T>& hits) {
        if (hits.size() > budget_ || used_.fetch_add(hits.size(), std::memory_order_relaxed) + hits.size() > budget_)
            return;
        std::vector<uint32_t>& list = lists_[p];
        list.reserve(hits.size());
        for (const auto& q : hits) list.push_back(static_cast<uint32_t>(q.index));
    }

    // Calls f(q) for every point of p's kept neighbourhood and frees it;
    // false when none was kept (a core neighbourhood is never empty).
    template <class F>
    bool take(size_t p, F&& f) {
        if (lists_.empty() || lists_[p].empty()) return false;
        for (uint32_t q : lists_[p]) f(q);
        std::vector<uint32_t>().swap(lists_[p]);
        return true;
    }

private:
    std::vector<std::vector<uint32_t>> lists_;
    size_t budget_;
    std::atomic<size_t> used_{0};
};

}  // namespace

template <class T>
std::vector<int64_t> run_parallel_dbscan(const search::SearchIndex& index, const search::SearchContext<T>& context,
                                         T eps, uint64_t min_points) {
    require_valid_eps(eps);
    require_positive_min_points(min_points);
    const EpsNeighbourhoods<T> range(index, context, eps);
    const size_t n = range.points();
    if (n == 0) return {};

    // Core points, each flag in its own slot. The neighbourhoods of core
    // points are kept for the union pass while they fit the budget, so
    // that they need not be read twice.
    std::vector<uint8_t> core(n);
    NeighbourStore kept(n);
    range.of_every_point([&](size_t p, const search::NeighborList<T>& hits) {
        core[p] = hits.size() >= min_points;
        if (core[p]) kept.keep(p, hits);
    });

    std::vector<size_t> core_rank(n, not_core);
    std::vector<size_t> core_points;
    for (size_t p = 0; p < n; ++p)
        if (core[p]) {
            core_rank[p] = core_points.size();
            core_points.push_back(p);
        }
    const size_t m = core_points.size();
    if (m == 0) return std::vector<int64_t>(n, -1);

    // Each core point joins the core points of its neighbourhood, in rank
    // order; the neighbourhoods of a block are read on the pool first. The
    // components, and so the labels, do not depend on the order of unions.
    CoreForest forest(m);
    std::vector<std::vector<size_t>> core_neighbours(std::min(m, union_block));
    for (size_t r0 = 0; r0 < m; r0 += union_block) {
        throw_if_interrupted();
        const size_t r1 = std::min(m, r0 + union_block);
        parallel_for_each_with_buffer<T>(r1 - r0, [&](size_t i, search::NeighborList<T>& hits) {
            const size_t p = core_points[r0 + i];
            std::vector<size_t>& ranks = core_neighbours[i];
            ranks.clear();
            auto join = [&](size_t q) {
                if (core[q]) ranks.push_back(core_rank[q]);
            };
            if (!kept.take(p, join)) {
                range.of(p, hits);
                for (const auto& q : hits) join(q.index);
            }
        });
        for (size_t r = r0; r < r1; ++r)
            for (size_t s : core_neighbours[r - r0]) forest.union_sets(r, s);
    }

    // Clusters numbered in the order of their lowest core point.
    std::vector<int64_t> cluster_of_rank(m, -1);
    std::vector<int64_t> cluster_of_root(m, -1);
    int64_t next_cluster = 0;
    for (size_t r = 0; r < m; ++r) {
        int64_t& c = cluster_of_root[forest.find_root(r)];
        if (c < 0) c = next_cluster++;
        cluster_of_rank[r] = c;
    }
    throw_if_interrupted();

    std::vector<int64_t> labels(n);
    parallel_for_each(n, [&](size_t p) {
        if (core[p]) {
            labels[p] = cluster_of_rank[core_rank[p]];
            return;
        }
        labels[p] = -1;
        // The nearest core point decides.
        for (const auto& q : range.nearest_first(p))
            if (core[q.index]) {
                labels[p] = cluster_of_rank[core_rank[q.index]];
                return;
            }
    });
    throw_if_interrupted();
    return labels;
}

template std::vector<int64_t> run_parallel_dbscan<float>(const search::SearchIndex&,
                                                         const search::SearchContext<float>&, float, uint64_t);
template std::vector<int64_t> run_parallel_dbscan<double>(const search::SearchIndex&,
                                                          const search::SearchContext<double>&, double, uint64_t);

}  // namespace vesk
