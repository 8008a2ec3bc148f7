// Lazy buffered-search single link: one searcher for the run; every point
// keeps a heap of the outside points it has seen and a frontier below which
// nothing unseen can lie. A point is queued only with a certain nearest
// candidate, and searches again only when its top lies beyond its frontier.
// Every refill fetches until its top is certain, whatever the slack.
#include "api/interrupt.hpp"
#include "cluster/hierarchical/search_single_link.hpp"
#include "cluster/hierarchical/search_single_link_common.hpp"
#include "search/dispatch.hpp"

namespace vesk::hierarchical {

template <class T, class W>
MergeHistory<T> lazy_buffered_search_mst(const search::SearchIndex& index, const RawInput<T>& input, uint64_t slack,
                                         const W& w) {
    SearchRun<T> run(input);
    const auto searcher = search::metric_priority_searcher<T>(index);
    const uint64_t n = run.n();
    std::vector<CandidateHeap<T>> heaps(n);
    std::vector<T> frontier(n, std::numeric_limits<T>::infinity());
    CandidateHeap<T> queue;
    auto refill = [&](uint64_t i, T low) {
        frontier[i] = refill_candidate_heap(run, i, heaps[i], *searcher, low, w, slack);
        if (!heaps[i].empty()) queue.push({heaps[i].peek().distance, i});
    };
    for (uint64_t i = 0; i < n; ++i) {
        throw_if_interrupted();  // the pass alone can take seconds
        refill(i, T(0));
    }
    while (!run.forest.complete()) {
        throw_if_interrupted();
        const auto top = queue.pop();
        if (!top) break;
        const uint64_t i = top->index;
        auto& heap = heaps[i];
        drop_merged_heads(heap, run.forest, i);
        if (heap.empty()) {
            refill(i, frontier[i]);
            continue;
        }
        // A NaN candidate is taken like a due one, so that the run ends.
        if (!(heap.peek().distance > top->distance)) {
            const Candidate<T> c = *heap.pop();
            if (add_mst_edge(run.forest, i, c.index, c.distance) && run.forest.complete()) break;
            drop_merged_heads(heap, run.forest, i);
            if (heap.empty()) {
                refill(i, frontier[i]);
                continue;
            }
        }
        if (heap.peek().distance > w.bound(i, frontier[i]))
            refill(i, frontier[i]);
        else
            queue.push({heap.peek().distance, i});
    }
    return finish_single_link(std::move(run.forest));
}

// The single link refills until the top is certain, whatever the slack.
VESK_SINGLE_LINK_OVER(lazy_buffered_search_single_link, lazy_buffered_search_mst, 0)

}  // namespace vesk::hierarchical
