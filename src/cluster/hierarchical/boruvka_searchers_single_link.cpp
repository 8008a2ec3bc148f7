// Boruvka-searchers single link: every point keeps a searcher and a heap of
// the neighbours it reported. In each phase every set of a union-find
// proposes its cheapest edge to another set; the proposals are taken in
// increasing distance. The phases' edges enter the forest at the end.
#include <algorithm>
#include <cmath>
#include <memory>

#include "api/interrupt.hpp"
#include "cluster/hierarchical/search_single_link.hpp"
#include "cluster/hierarchical/search_single_link_common.hpp"
#include "search/dispatch.hpp"

namespace vesk::hierarchical {

template <class T, class W>
MergeHistory<T> boruvka_searchers_mst(const search::SearchIndex& index, const RawInput<T>& input, uint64_t,
                                      const W& w) {
    constexpr T inf = std::numeric_limits<T>::infinity();
    SearchRun<T> run(input);
    const uint64_t n = run.n();
    const bool true_metric = input.metric->is_metric();
    UnionFind sets(n);
    std::vector<std::unique_ptr<search::PrioritySearcher<T>>> searchers(n);  // set exactly for live points
    std::vector<CandidateHeap<T>> heaps(n);
    auto retire = [&](uint64_t k) {
        searchers[k].reset();
        heaps[k].clear();
    };
    // Pops the top of k's heap while it lies in k's set r.
    auto prune = [&](uint64_t k, uint64_t r) {
        while (!heaps[k].empty() && sets.find_root(heaps[k].peek().index) == r) heaps[k].pop();
    };

    // Initial pass: unfiltered, joining zero distances at once.
    for (uint64_t j = 0; j < n; ++j) {
        throw_if_interrupted();  // the pass alone can take seconds
        if (run.forest.component_size(j) > 1) continue;
        searchers[j] = search::metric_priority_searcher<T>(index);
        auto& s = *searchers[j];
        const T peek = s.peek_distance();
        if (!std::isinf(peek) && !std::isnan(peek)) {
            const auto query = run.query(j);
            T bound = inf;
            while (const auto f = s.next(query)) {
                if (f->point != j && sets.find_root(f->point) != sets.find_root(j)) {
                    if (f->distance == T(0)) {
                        sets.union_sets(j, f->point);
                        add_mst_edge(run.forest, j, f->point, w(j, f->point, T(0)));
                    } else {
                        heaps[j].push({w(j, f->point, f->distance), f->point});
                        bound = heaps[j].peek().distance;
                    }
                }
                if (!(w.bound(j, s.peek_distance()) < bound)) break;
            }
        }
        if (heaps[j].empty()) retire(j);
    }

    const uint64_t e0 = run.forest.accepted;
    std::vector<MstEdge<T>> accepted;
    if (n > e0 + 1) {
        const uint64_t wanted = n - 1 - e0;
        accepted.reserve(wanted);
        std::vector<T> best(n);
        std::vector<uint64_t> owner(n);
        std::vector<ComponentCandidate<T>> candidates;
        while (accepted.size() < wanted) {
            throw_if_interrupted();
            std::fill(best.begin(), best.end(), inf);
            std::fill(owner.begin(), owner.end(), no_point);
            for (uint64_t k = 0; k < n; ++k) {
                if (!searchers[k]) continue;
                throw_if_interrupted();  // a phase searches for every live point
                const uint64_t r = sets.find_root(k);
                prune(k, r);
                auto& s = *searchers[k];
                // Under a true metric k's search stops once it can no longer
                // beat its set's best so far (ties keep the smaller k): every
                // point still to come weighs at least the searcher's bound, so
                // a later phase that needs more resumes to the same top. Other
                // distances break the bounds and search on.
                const T enough = true_metric ? best[r] : inf;
                bool exhausted = false;
                if (heaps[k].empty() || heaps[k].peek().distance > w.bound(k, s.peek_distance())) {
                    const auto query = run.query(k);
                    ComponentFilter<UnionFind> filter(sets, run.node_cache, k);
                    while (w.bound(k, s.peek_distance()) < std::min(top_distance(heaps[k]), enough)) {
                        const auto f = s.next_filtered(query, filter);
                        if (!f) {
                            exhausted = true;
                            break;
                        }
                        heaps[k].push({w(k, f->point, f->distance), f->point});
                    }
                }
                if (heaps[k].empty()) {
                    if (exhausted || !(s.peek_distance() < inf)) retire(k);
                } else if (heaps[k].peek().distance < best[r]) {  // the smallest k keeps ties
                    best[r] = heaps[k].peek().distance;
                    owner[r] = k;
                }
            }
            candidates.clear();
            for (uint64_t r = 0; r < n; ++r)
                if (owner[r] != no_point) candidates.push_back({best[r], owner[r]});
            if (candidates.empty()) break;
            sort_component_candidates(candidates);
            for (const auto& [d, p] : candidates) {
                if (accepted.size() == wanted) break;
                if (!searchers[p]) continue;
                prune(p, sets.find_root(p));
                // p's proposal went to a set that joined p's earlier in
                // this phase unless another point waits at the same distance.
                if (heaps[p].empty() || heaps[p].peek().distance != d) continue;
                const uint64_t q = heaps[p].pop()->index;
                if (sets.union_sets(p, q).first) accepted.push_back({p, q, d});
            }
        }
    }
    sort_boruvka_edges(accepted);
    for (const auto& e : accepted) {
        add_mst_edge(run.forest, e.a, e.b, e.distance);
        if (run.forest.complete()) break;
    }
    return finish_single_link(std::move(run.forest));
}

VESK_SINGLE_LINK_OVER(boruvka_searchers_single_link, boruvka_searchers_mst, slack)

}  // namespace vesk::hierarchical
