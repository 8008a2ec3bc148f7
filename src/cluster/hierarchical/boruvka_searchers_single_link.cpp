// Boruvka-searchers single link: every point keeps a searcher and the
// neighbours it reported. In each phase every set of a union-find proposes
// its cheapest edge to another set; the proposals are taken in increasing
// distance. The phases' edges enter the forest at the end. Between its
// searches a point's searcher is put away as its saved state, beside its
// waiting candidates (waiting_searches.hpp).
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "cluster/hierarchical/phase_root_filter.hpp"
#include "cluster/hierarchical/search_single_link.hpp"
#include "cluster/hierarchical/search_single_link_common.hpp"
#include "cluster/hierarchical/waiting_searches.hpp"
#include "search/dispatch.hpp"
#include "search/priority_forms.hpp"

namespace vesk::hierarchical {

namespace {

// Points per block of a phase's searches: a constant, so that the blocks,
// and the proposals made from them, are the same for every pool size.
constexpr uint64_t phase_block = 256;
// Blocks per wave: the waves run one after another, each searching with
// the best tops of the waves before it.
constexpr uint64_t wave_blocks = 64;
// Points whose waiting records share one arena: a page is written anew
// when one of its points searched, so small pages copy little; a block
// holds whole pages, so each is written by one thread.
constexpr uint64_t record_page = 32;
static_assert(phase_block % record_page == 0);

// The cheapest top of one set among a block's points, and the first point
// with it (point numbers fit 32 bits: the builders take fewer than 2^31).
template <class T>
struct SetBest {
    T distance;
    uint32_t root;
    uint32_t owner;
};

constexpr uint32_t no_owner = std::numeric_limits<uint32_t>::max();

}  // namespace

template <class T, class W>
MergeHistory<T> boruvka_searchers_mst(const search::SearchIndex& index, const RawInput<T>& input, uint64_t,
                                      const W& w) {
    constexpr T inf = std::numeric_limits<T>::infinity();
    SearchRun<T> run(input);
    const uint64_t n = run.n();
    const bool true_metric = input.metric->is_metric();
    UnionFind sets(n);
    const uint64_t blocks = (n + phase_block - 1) / phase_block;
    WaitingSearches<T> waiting(n, record_page);  // a record exactly for live points
    // body(b, first point, end) for the blocks [b0, b1) on the pool.
    auto each_block = [&](uint64_t b0, uint64_t b1, auto&& body) {
        parallel_for_each(b1 - b0, [&](size_t i) {
            const uint64_t lo = (b0 + i) * phase_block;
            body(b0 + i, lo, std::min(n, lo + phase_block));
        });
    };
    // A candidate's weight: its distance measured again, as k's searcher
    // measured it.
    auto weigh = [&](uint64_t k, uint32_t u) { return w(k, u, search::MetricForm<T>::distance(run.query(k), u)); };
    // Pops the top of k's candidates while it lies in k's set r (`find`
    // gives roots).
    auto prune_with = [&](uint64_t k, uint64_t r, auto&& find) {
        waiting.pop_while(k, [&](uint32_t x) { return find(x) == r; }, weigh);
    };
    auto keep_all = [](uint64_t, uint32_t) { return false; };
    // What a block's searches work with: one live searcher that each point's
    // saved state is brought into in turn, the new candidates of the point
    // searching, and the words of the page of records being written.
    struct Desk {
        std::unique_ptr<search::PrioritySearcher<T>> searcher;
        std::vector<Candidate<T>> fresh;
        std::vector<uint32_t> words;
    };
    auto desk = [&] { return Desk{search::metric_priority_searcher<T>(index), {}, {}}; };
    // The new candidates nearest first: distinct points, so the order is
    // total and any sort gives it.
    auto sort_fresh = [](std::vector<Candidate<T>>& fresh) {
        std::sort(fresh.begin(), fresh.end(), search::neighbor_less<T>);
    };

    // Initial pass: unfiltered, joining zero distances at once. Each point
    // in order that no earlier one joined searches until its nearest
    // candidate is certain, skipping its own set; a point met at distance 0
    // joins it.
    //
    // A point still alone at its turn skips nobody but itself, and until it
    // meets a point at distance 0 it joins nobody: its search is the same
    // whenever it runs. So every point first searches on the pool as if
    // alone and stops at its first distance 0; then, in point order, a
    // point joined by then is dropped, one that met a distance 0 searches
    // again from the start as above, and every other keeps what it found.
    // Each point thus ends as the sequential pass leaves it.
    auto first_search = [&](uint64_t j, bool alone, search::PrioritySearcher<T>& s,
                            std::vector<Candidate<T>>& fresh) {
        s.reset();
        fresh.clear();
        const T peek = s.peek_distance();
        if (!std::isinf(peek) && !std::isnan(peek)) {
            const auto query = run.query(j);
            Candidate<T> least{inf, no_point};
            while (const auto f = s.next(query)) {
                if (f->point != j && (alone || sets.find_root(f->point) != sets.find_root(j))) {
                    if (f->distance == T(0)) {
                        if (alone) return false;
                        sets.union_sets(j, f->point);
                        add_mst_edge(run.forest, j, f->point, w(j, f->point, T(0)));
                    } else {
                        fresh.push_back({w(j, f->point, f->distance), f->point});
                        if (search::neighbor_less(fresh.back(), least)) least = fresh.back();
                    }
                }
                if (!(w.bound(j, s.peek_distance()) < least.distance)) break;
            }
        }
        sort_fresh(fresh);
        return true;
    };
    {
        std::vector<uint8_t> met_zero(n);
        each_block(0, blocks, [&](size_t, uint64_t lo, uint64_t hi) {
            Desk d = desk();
            typename WaitingSearches<T>::template Writer out(waiting, d.words, keep_all, weigh);
            for (uint64_t j = lo; j < hi; ++j) {
                throw_if_cancelled();
                if (!first_search(j, true, *d.searcher, d.fresh))
                    met_zero[j] = 1;
                else if (!d.fresh.empty())  // else retired
                    out.write(j, d.fresh, *d.searcher);
            }
            out.commit();
        });
        std::optional<Desk> d;
        for (uint64_t j = 0; j < n; ++j) {
            throw_if_interrupted();
            if (run.forest.component_size(j) > 1) {
                waiting.retire(j);
            } else if (met_zero[j]) {
                if (!d) d = desk();
                first_search(j, false, *d->searcher, d->fresh);
                if (!d->fresh.empty()) waiting.append(j, d->fresh, *d->searcher, d->words);
            }
        }
    }
    const uint64_t e0 = run.forest.accepted;
    std::vector<MstEdge<T>> accepted;
    if (n > e0 + 1) {
        const uint64_t wanted = n - 1 - e0;
        accepted.reserve(wanted);
        std::vector<T> best(n);
        std::vector<uint32_t> owner(n);
        std::vector<uint32_t> root(n);  // each point's root at the start of the phase
        std::vector<T> seed(true_metric ? n : 0);
        // The sets of block b of the current wave at [slot(b), + found_count[b]).
        auto slot = [](uint64_t b) { return (b % wave_blocks) * phase_block; };
        std::vector<SetBest<T>> found(std::min(n, wave_blocks * phase_block));
        std::vector<uint32_t> found_count(blocks);
        std::vector<ComponentCandidate<T>> candidates;
        // A candidate that has come to lie inside its point's set would
        // only ever be popped: a block written anew leaves it out.
        auto inside = [&](uint64_t k, uint32_t c) { return root[c] == root[k]; };
        // Searches for the live points of block b, [lo, hi), keeps the
        // best top of each of their sets and writes the block's records
        // anew if any of them searched.
        auto search_block = [&](size_t b, uint64_t lo, uint64_t hi) {
            SetBest<T>* const local = found.data() + slot(b);
            uint32_t count = 0;
            Desk d = desk();
            typename WaitingSearches<T>::template Writer out(waiting, d.words, inside, weigh);
            for (uint64_t k = lo; k < hi; ++k) {
                if (!waiting.live(k)) continue;
                throw_if_cancelled();  // a block searches for up to phase_block points
                const uint32_t r = root[k];
                SetBest<T>* const mine =
                    std::find_if(local, local + count, [&](const SetBest<T>& e) { return e.root == r; });
                const T mine_best = mine == local + count ? inf : mine->distance;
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
                // The waiting top lies outside k's set (pruned at the start
                // of the phase), and so does every new candidate.
                Candidate<T> least = waiting.empty(k) ? Candidate<T>{inf, no_point} : waiting.top(k);
                T peek = waiting.peek(k);
                const bool searching = waiting.empty(k) || least.distance > w.bound(k, peek);
                d.fresh.clear();
                if (searching) {
                    auto& s = *d.searcher;
                    waiting.restore(k, s);
                    const auto query = run.query(k);
                    PhaseRootFilter filter(root, run.node_cache, k);
                    while (w.bound(k, s.peek_distance()) < std::min(least.distance, enough)) {
                        const auto f = s.next_filtered(query, filter);
                        if (!f) {
                            exhausted = true;
                            break;
                        }
                        d.fresh.push_back({w(k, f->point, f->distance), f->point});
                        if (search::neighbor_less(d.fresh.back(), least)) least = d.fresh.back();
                    }
                    peek = s.peek_distance();
                    sort_fresh(d.fresh);
                }
                const bool none = waiting.empty(k) && d.fresh.empty();
                if (none && (exhausted || !(peek < inf))) {
                    waiting.retire(k);
                    continue;
                }
                if (searching) out.write(k, d.fresh, *d.searcher);
                if (!none && least.distance < mine_best) {  // the smallest k keeps ties
                    if (mine == local + count) ++count;
                    *mine = {least.distance, r, static_cast<uint32_t>(k)};
                }
            }
            out.commit();
            found_count[b] = count;
        };
        // Takes the blocks [b0, b1) in order into best and owner.
        auto combine = [&](uint64_t b0, uint64_t b1) {
            for (uint64_t b = b0; b < b1; ++b) {
                for (uint32_t i = 0; i < found_count[b]; ++i) {
                    const SetBest<T>& e = found[slot(b) + i];
                    if (e.distance < best[e.root]) {  // an earlier block keeps ties
                        best[e.root] = e.distance;
                        owner[e.root] = e.owner;
                    }
                }
            }
        };
        while (accepted.size() < wanted) {
            throw_if_interrupted();
            for (uint64_t k = 0; k < n; ++k) root[k] = static_cast<uint32_t>(sets.find_root(k));
            each_block(0, blocks, [&](size_t, uint64_t lo, uint64_t hi) {
                for (uint64_t k = lo; k < hi; ++k)
                    if (waiting.live(k)) prune_with(k, root[k], [&](uint64_t x) { return root[x]; });
            });
            if (true_metric) {
                // seed[k]: the least top among the live points before k in
                // its set, each the weight of an edge out of the set and so
                // at least its point's cheapest one.
                std::fill(best.begin(), best.end(), inf);
                for (uint64_t k = 0; k < n; ++k) {
                    if (!waiting.live(k)) continue;
                    seed[k] = best[root[k]];
                    best[root[k]] = std::min(best[root[k]], waiting.top_distance(k));
                }
            }
            std::fill(best.begin(), best.end(), inf);
            std::fill(owner.begin(), owner.end(), no_owner);
            for (uint64_t b0 = 0; b0 < blocks; b0 += wave_blocks) {
                const uint64_t b1 = std::min(blocks, b0 + wave_blocks);
                each_block(b0, b1, search_block);
                combine(b0, b1);
            }
            candidates.clear();
            for (uint64_t r = 0; r < n; ++r)
                if (owner[r] != no_owner) candidates.push_back({best[r], owner[r]});
            if (candidates.empty()) break;
            sort_component_candidates(candidates);
            for (const auto& [d, p] : candidates) {
                if (accepted.size() == wanted) break;
                if (!waiting.live(p)) continue;
                prune_with(p, sets.find_root(p), [&](uint64_t x) { return sets.find_root(x); });
                // p's proposal went to a set that joined p's earlier in
                // this phase unless another point waits at the same distance.
                if (waiting.empty(p) || waiting.top(p).distance != d) continue;
                const uint64_t q = waiting.top(p).index;
                waiting.pop(p, weigh);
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
