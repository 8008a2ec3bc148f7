// Boruvka-searchers single link: every point keeps a searcher and a heap of
// the neighbours it reported. In each phase every set of a union-find
// proposes its cheapest edge to another set; the proposals are taken in
// increasing distance. The phases' edges enter the forest at the end.
#include <algorithm>
#include <cmath>
#include <memory>

#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "cluster/hierarchical/phase_root_filter.hpp"
#include "cluster/hierarchical/search_single_link.hpp"
#include "cluster/hierarchical/search_single_link_common.hpp"
#include "search/dispatch.hpp"

namespace vesk::hierarchical {

namespace {

// Points per block of a phase's searches: a constant, so that the blocks,
// and the proposals made from them, are the same for every pool size.
constexpr uint64_t phase_block = 256;
// Blocks per wave: the waves run one after another, each searching with
// the best tops of the waves before it.
constexpr uint64_t wave_blocks = 64;

// The cheapest top of one set among a block's points, and the first point
// with it.
template <class T>
struct SetBest {
    uint64_t root;
    T distance;
    uint64_t owner;
};

}  // namespace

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
    // Pops the top of k's heap while it lies in k's set r (`find` gives roots).
    auto prune_with = [&](uint64_t k, uint64_t r, auto&& find) {
        while (!heaps[k].empty() && find(heaps[k].peek().index) == r) heaps[k].pop();
    };
    auto prune = [&](uint64_t k, uint64_t r) { prune_with(k, r, [&](uint64_t x) { return sets.find_root(x); }); };

    // Initial pass: unfiltered, joining zero distances at once. Each point
    // in order that no earlier one joined searches until its heap's top is
    // certain, skipping its own set; a point met at distance 0 joins it.
    //
    // A point still alone at its turn skips nobody but itself, and until it
    // meets a point at distance 0 it joins nobody: its search is the same
    // whenever it runs. So every point first searches on the pool as if
    // alone and stops at its first distance 0; then, in point order, a
    // point joined by then is dropped, one that met a distance 0 searches
    // again from the start as above, and every other keeps what it found.
    // Each point thus ends as the sequential pass leaves it.
    auto first_search = [&](uint64_t j, bool alone) {
        searchers[j] = search::metric_priority_searcher<T>(index);
        heaps[j].clear();
        auto& s = *searchers[j];
        const T peek = s.peek_distance();
        if (!std::isinf(peek) && !std::isnan(peek)) {
            const auto query = run.query(j);
            T bound = inf;
            while (const auto f = s.next(query)) {
                if (f->point != j && (alone || sets.find_root(f->point) != sets.find_root(j))) {
                    if (f->distance == T(0)) {
                        if (alone) return false;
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
        return true;
    };
    {
        std::vector<uint8_t> met_zero(n);
        parallel_for_each(
            n,
            [&](size_t j) {
                throw_if_cancelled();
                met_zero[j] = !first_search(j, true);
            },
            64);
        for (uint64_t j = 0; j < n; ++j) {
            throw_if_interrupted();
            if (run.forest.component_size(j) > 1) {
                retire(j);
            } else if (met_zero[j]) {
                first_search(j, false);
            }
        }
    }
    const uint64_t e0 = run.forest.accepted;
    std::vector<MstEdge<T>> accepted;
    if (n > e0 + 1) {
        const uint64_t wanted = n - 1 - e0;
        accepted.reserve(wanted);
        const uint64_t blocks = (n + phase_block - 1) / phase_block;
        std::vector<T> best(n);
        std::vector<uint64_t> owner(n);
        std::vector<uint64_t> root(n);
        std::vector<T> seed(true_metric ? n : 0);
        std::vector<SetBest<T>> found(n);  // block b's sets at [b * phase_block, + found_count[b])
        std::vector<uint32_t> found_count(blocks);
        std::vector<ComponentCandidate<T>> candidates;
        // body(b, first point, end) for the blocks [b0, b1) on the pool.
        auto each_block = [&](uint64_t b0, uint64_t b1, auto&& body) {
            parallel_for_each(b1 - b0, [&](size_t i) {
                const uint64_t lo = (b0 + i) * phase_block;
                body(b0 + i, lo, std::min(n, lo + phase_block));
            });
        };
        // Searches for the live points of block b, [lo, hi), and keeps the
        // best top of each of their sets.
        auto search_block = [&](size_t b, uint64_t lo, uint64_t hi) {
            SetBest<T>* const local = found.data() + lo;
            uint32_t count = 0;
            for (uint64_t k = lo; k < hi; ++k) {
                if (!searchers[k]) continue;
                throw_if_cancelled();  // a block searches for up to phase_block points
                const uint64_t r = root[k];
                SetBest<T>* const mine =
                    std::find_if(local, local + count, [&](const SetBest<T>& e) { return e.root == r; });
                const T mine_best = mine == local + count ? inf : mine->distance;
                auto& s = *searchers[k];
                // Under a true metric k's search stops once it can no
                // longer beat `enough`: every point still to come weighs
                // at least the searcher's bound, so a later phase that
                // needs more resumes to the same top. Other distances
                // break the bounds and search on.
                //
                // A single pass over the points in order would stop k
                // at the best top found before k in its set, which is
                // the least cheapest edge of those points (one stopped
                // short holds a top no smaller). The limit here is the
                // least of the seed, the best top of the earlier waves
                // and the best top so far in k's block, all no smaller
                // (tops of points before k), so k reads at least as far.
                // The set's owner in that pass has its top below that
                // limit, so here too it reads on until its top is
                // certain: on tie-free distances its cheapest edge, the
                // same point however far it read in earlier phases.
                // Every other point ends with a greater top, or an
                // equal one only through a tie, and the blocks combine
                // in order, the first of equal tops winning. So
                // on tie-free distances each set proposes the edge of
                // that pass; on ties a point that read further may hold
                // another of equally weighted points. Either way the
                // proposals depend on the fixed blocks and waves, not
                // on the pool.
                const T enough = true_metric ? std::min({mine_best, seed[k], best[r]}) : inf;
                bool exhausted = false;
                if (heaps[k].empty() || heaps[k].peek().distance > w.bound(k, s.peek_distance())) {
                    const auto query = run.query(k);
                    PhaseRootFilter filter(root, run.node_cache, k);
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
                } else if (heaps[k].peek().distance < mine_best) {  // the smallest k keeps ties
                    if (mine == local + count) ++count;
                    *mine = {r, heaps[k].peek().distance, k};
                }
            }
            found_count[b] = count;
        };
        // Takes the blocks [b0, b1) in order into best and owner.
        auto combine = [&](uint64_t b0, uint64_t b1) {
            for (uint64_t b = b0; b < b1; ++b) {
                for (uint32_t i = 0; i < found_count[b]; ++i) {
                    const SetBest<T>& e = found[b * phase_block + i];
                    if (e.distance < best[e.root]) {  // an earlier block keeps ties
                        best[e.root] = e.distance;
                        owner[e.root] = e.owner;
                    }
                }
            }
        };
        while (accepted.size() < wanted) {
            throw_if_interrupted();
            for (uint64_t k = 0; k < n; ++k) root[k] = sets.find_root(k);
            each_block(0, blocks, [&](size_t, uint64_t lo, uint64_t hi) {
                for (uint64_t k = lo; k < hi; ++k)
                    if (searchers[k]) prune_with(k, root[k], [&](uint64_t x) { return root[x]; });
            });
            if (true_metric) {
                // seed[k]: the least top among the live points before k in
                // its set, each the weight of an edge out of the set and so
                // at least its point's cheapest one.
                std::fill(best.begin(), best.end(), inf);
                for (uint64_t k = 0; k < n; ++k) {
                    if (!searchers[k]) continue;
                    seed[k] = best[root[k]];
                    best[root[k]] = std::min(best[root[k]], top_distance(heaps[k]));
                }
            }
            std::fill(best.begin(), best.end(), inf);
            std::fill(owner.begin(), owner.end(), no_point);
            for (uint64_t b0 = 0; b0 < blocks; b0 += wave_blocks) {
                const uint64_t b1 = std::min(blocks, b0 + wave_blocks);
                each_block(b0, b1, search_block);
                combine(b0, b1);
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
