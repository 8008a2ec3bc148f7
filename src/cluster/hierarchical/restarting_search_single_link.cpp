// Restarting-search single link: one searcher for the run, every point's
// nearest outside point on one global heap. A popped candidate whose
// neighbour has joined the point's component is searched again from its
// distance upwards (everything nearer was already inside); otherwise it
// becomes an edge and the point searches again from there.
#include "api/interrupt.hpp"
#include "cluster/hierarchical/search_single_link.hpp"
#include "cluster/hierarchical/search_single_link_common.hpp"
#include "search/dispatch.hpp"

namespace vesk::hierarchical {

template <class T, class W>
MergeHistory<T> restarting_search_mst(const search::SearchIndex& index, const RawInput<T>& input, uint64_t,
                                      const W& w) {
    SearchRun<T> run(input);
    const auto searcher = search::metric_priority_searcher<T>(index);
    const uint64_t n = run.n();
    std::vector<Candidate<T>> best(n, Candidate<T>{std::numeric_limits<T>::infinity(), no_point});
    CandidateHeap<T> heap;
    auto search_from = [&](uint64_t i, T last) {
        best[i] = {std::numeric_limits<T>::infinity(), no_point};
        nearest_outside_component(run, i, best[i], *searcher, w.floor(last), w);
        if (best[i].index != no_point) heap.push({best[i].distance, i});
    };
    for (uint64_t i = 0; i < n; ++i) {
        throw_if_interrupted();  // the pass alone can take seconds
        search_from(i, T(0));
    }
    while (!run.forest.complete()) {
        throw_if_interrupted();
        const auto top = heap.pop();
        if (!top) break;
        const uint64_t i = top->index;
        const uint64_t j = best[i].index;
        if (run.forest.find_root(j) != run.forest.find_root(i)) {
            add_mst_edge(run.forest, i, j, top->distance);
            if (run.forest.complete()) break;
        }
        search_from(i, top->distance);
    }
    return finish_single_link(std::move(run.forest));
}

VESK_SINGLE_LINK_OVER(restarting_search_single_link, restarting_search_mst, slack)

}  // namespace vesk::hierarchical
