// Heap-of-searchers single link: every point keeps a searcher of its own
// and a heap of the outside points it reported; one global heap holds each
// point's best known candidate. The smallest is taken next (Prim/Kruskal),
// and only the searcher of the point that supplied it moves on.
#include <cmath>
#include <memory>

#include "api/interrupt.hpp"
#include "cluster/hierarchical/search_single_link.hpp"
#include "cluster/hierarchical/search_single_link_common.hpp"
#include "search/dispatch.hpp"

namespace vesk::hierarchical {

template <class T, class W>
MergeHistory<T> heap_of_searchers_mst(const search::SearchIndex& index, const RawInput<T>& input, uint64_t,
                                      const W& w) {
    SearchRun<T> run(input);
    const uint64_t n = run.n();
    std::vector<std::unique_ptr<search::PrioritySearcher<T>>> searchers(n);
    std::vector<CandidateHeap<T>> heaps(n);
    CandidateHeap<T> queue;

    // Pulls p's outside points into its heap until the top is certain. A
    // NaN distance is never kept, so every kept key can be taken.
    auto fill = [&](uint64_t p, bool join_zero) {
        auto& s = *searchers[p];
        const auto query = run.query(p);
        while (w.bound(p, s.peek_distance()) < top_distance(heaps[p])) {
            auto filter = run.filter(p);
            const auto f = s.next_filtered(query, filter);
            if (!f) break;
            if (join_zero && f->distance == T(0))
                add_mst_edge(run.forest, p, f->point, w(p, f->point, T(0)));
            else if (!std::isnan(f->distance))
                heaps[p].push({w(p, f->point, f->distance), f->point});
        }
    };
    // Keeps p queued with its top, or releases its searcher for good.
    auto requeue = [&](uint64_t p) {
        if (heaps[p].empty())
            searchers[p].reset();
        else
            queue.push({heaps[p].peek().distance, p});
    };

    for (uint64_t j = 0; j < n; ++j) {
        throw_if_interrupted();  // the pass alone can take seconds
        if (run.forest.component_size(j) > 1) continue;  // joined at distance 0 already
        searchers[j] = search::metric_priority_searcher<T>(index);
        const T peek = searchers[j]->peek_distance();
        if (std::isinf(peek) || std::isnan(peek)) {
            searchers[j].reset();
            continue;
        }
        fill(j, true);
        requeue(j);
    }
    while (!run.forest.complete()) {
        throw_if_interrupted();
        const auto top = queue.pop();
        if (!top) break;
        const uint64_t p = top->index;
        auto& heap = heaps[p];
        drop_merged_heads(heap, run.forest, p);
        if (!heap.empty() && heap.peek().distance <= top->distance) {
            const Candidate<T> c = *heap.pop();
            if (add_mst_edge(run.forest, p, c.index, c.distance) && run.forest.complete()) break;
        }
        if (searchers[p] && (heap.empty() || heap.peek().distance > w.bound(p, searchers[p]->peek_distance()))) {
            drop_merged_heads(heap, run.forest, p);
            fill(p, false);
        }
        requeue(p);
    }
    return finish_single_link(std::move(run.forest));
}

VESK_SINGLE_LINK_OVER(heap_of_searchers_single_link, heap_of_searchers_mst, slack)

}  // namespace vesk::hierarchical
