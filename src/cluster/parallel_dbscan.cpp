#include "cluster/parallel_dbscan.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "api/concurrent_union_find.hpp"
#include "api/errors.hpp"
#include "api/pool.hpp"
#include "cluster/eps_neighbourhood.hpp"

namespace vesk {

namespace {

constexpr uint32_t no_rank = std::numeric_limits<uint32_t>::max();

// Core points whose neighbourhoods are joined on the pool between two
// checks for an interrupt.
constexpr size_t union_block = 1 << 16;

// Neighbourhoods kept from the core-point pass for a later pass, packed in
// one array of `budget` entries handed out as they come; once it is full a
// point has no list kept and is searched again. The array is not touched
// beyond what is used.
template <class Entry>
class KeptLists {
public:
    KeptLists(size_t n, size_t budget)
        : lists_(budget > 0 ? n : 0, Span{0, not_kept}),
          values_(budget > 0 ? std::make_unique_for_overwrite<Entry[]>(budget) : nullptr), budget_(budget) {}

    // Called once per point, from any pool thread.
    template <class T, class Convert>
    void keep(size_t p, const search::NeighborList<T>& hits, Convert&& convert) {
        const size_t m = hits.size();
        if (m > budget_) return;
        const size_t at = used_.fetch_add(m, std::memory_order_relaxed);
        if (at > budget_ - m) return;
        for (size_t i = 0; i < m; ++i) values_[at + i] = convert(hits[i]);
        lists_[p] = {at, m};
    }

    bool kept(size_t p) const { return !lists_.empty() && lists_[p].size != not_kept; }
    std::span<Entry> list(size_t p) { return {values_.get() + lists_[p].at, lists_[p].size}; }

private:
    static constexpr size_t not_kept = SIZE_MAX;
    struct Span {
        size_t at, size;
    };
    std::vector<Span> lists_;
    std::unique_ptr<Entry[]> values_;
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

    // Core points, each flag in its own slot. The neighbourhoods are kept
    // for the later passes while they fit their budgets, so that they need
    // not be searched twice: those of core points as point numbers for the
    // unions, the others (fewer than min_points each) with their distances
    // for the labels.
    std::vector<uint8_t> core(n);
    KeptLists<uint32_t> core_lists(n, n <= UINT32_MAX / 64 ? 64 * n : 0);
    KeptLists<search::Neighbor<T>> other_lists(n, n <= SIZE_MAX / 64 ? 8 * n : 0);
    range.of_every_point([&](size_t p, const search::NeighborList<T>& hits) {
        core[p] = hits.size() >= min_points;
        if (core[p])
            core_lists.keep(p, hits, [](const search::Neighbor<T>& q) { return static_cast<uint32_t>(q.index); });
        else
            other_lists.keep(p, hits, [](const search::Neighbor<T>& q) { return q; });
    });

    // Core ranks: the core points numbered in increasing order.
    const size_t m = static_cast<size_t>(std::count(core.begin(), core.end(), uint8_t{1}));
    if (m == 0) return std::vector<int64_t>(n, -1);
    require(m < no_rank, "parallel_dbscan: more than 2^32 - 2 core points");
    ConcurrentUnionFind forest(m);
    std::vector<uint32_t> rank_of(n, no_rank);
    for (size_t p = 0, r = 0; p < n; ++p)
        if (core[p]) rank_of[p] = static_cast<uint32_t>(r++);

    // Each core point joins the core points of its neighbourhood, on the
    // pool and all at once: the sets, and so the labels, do not depend on
    // the order of the unions.
    for (size_t s0 = 0; s0 < n; s0 += union_block) {
        throw_if_interrupted();
        // In the index's order, so that the points a block reads lie close.
        parallel_for_each_with_buffer<T>(std::min(n - s0, union_block), [&](size_t i, search::NeighborList<T>& hits) {
            const size_t p = range.point_in_index_order(s0 + i);
            const uint32_t r = rank_of[p];
            if (r == no_rank) return;
            // r's root changes only with a union r makes itself (or one
            // made elsewhere, which the next union's find sees).
            uint32_t root = forest.find_root(r);
            auto join = [&](size_t q) {
                const uint32_t s = rank_of[q];
                if (s == no_rank || q == p) return;
                const uint32_t other = forest.find_root(s);
                if (other != root) root = forest.union_roots(root, other);
            };
            if (core_lists.kept(p)) {
                for (const uint32_t q : core_lists.list(p)) join(q);
            } else {
                range.of(p, hits);
                for (const auto& q : hits) join(q.index);
            }
        });
    }

    // Clusters numbered in the order of their lowest core point, which is
    // the root of its set.
    std::vector<int64_t> cluster_of_rank(m);
    int64_t next_cluster = 0;
    for (size_t r = 0; r < m; ++r) {
        const size_t root = forest.find_root(static_cast<uint32_t>(r));
        cluster_of_rank[r] = root == r ? next_cluster++ : cluster_of_rank[root];
    }
    throw_if_interrupted();

    std::vector<int64_t> labels(n);
    parallel_for_each(n, [&](size_t p) {
        if (rank_of[p] != no_rank) {
            labels[p] = cluster_of_rank[rank_of[p]];
            return;
        }
        labels[p] = -1;
        // The nearest core point decides.
        auto decide = [&](std::span<const search::Neighbor<T>> nearest_first) {
            for (const auto& q : nearest_first)
                if (rank_of[q.index] != no_rank) {
                    labels[p] = cluster_of_rank[rank_of[q.index]];
                    return;
                }
        };
        if (other_lists.kept(p)) {
            const std::span<search::Neighbor<T>> hits = other_lists.list(p);
            range.sort_nearest_first(hits);
            decide(hits);
        } else {
            decide(range.nearest_first(p));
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
