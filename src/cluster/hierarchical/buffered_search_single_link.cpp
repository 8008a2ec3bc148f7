// Buffered-search single link: one searcher for the run; every point keeps
// up to `slack` of its nearest outside points, nearest last, and one entry
// on a global heap keyed by that nearest one. Keys are only checked when
// their point comes to the top, so a merge touches nothing else.
#include <algorithm>

#include "api/interrupt.hpp"
#include "cluster/hierarchical/search_single_link.hpp"
#include "cluster/hierarchical/search_single_link_common.hpp"
#include "search/dispatch.hpp"

namespace vesk::hierarchical {

template <class T, class W>
MergeHistory<T> buffered_search_mst(const search::SearchIndex& index, const RawInput<T>& input, uint64_t slack,
                                    const W& w) {
    require(input.n() > 0, "number of points must be positive");
    require(slack > 0, "slack must be positive");
    SearchRun<T> run(input);
    const auto searcher = search::metric_priority_searcher<T>(index);
    const uint64_t n = run.n();
    // A buffer never holds more than the n - 1 other points.
    std::vector<std::vector<Candidate<T>>> buffers(n);
    for (auto& b : buffers) b.reserve(std::min<uint64_t>(slack, n - 1));
    std::vector<T> last(n, T(0));
    CandidateHeap<T> heap;
    auto refill = [&](uint64_t i, T from) {
        refill_candidate_buffer(run, i, slack, buffers[i], *searcher, w.floor(from), w);
        return !buffers[i].empty();
    };
    for (uint64_t i = 0; i < n; ++i) {
        throw_if_interrupted();  // the pass alone can take seconds
        if (refill(i, T(0))) heap.push({buffers[i].back().distance, i});
    }
    while (!run.forest.complete()) {
        throw_if_interrupted();
        const auto top = heap.pop();
        if (!top) break;
        const uint64_t i = top->index;
        auto& buffer = buffers[i];
        const uint64_t r = run.forest.find_root(i);
        std::erase_if(buffer, [&](const Candidate<T>& c) { return run.forest.find_root(c.index) == r; });
        if (buffer.empty() && !refill(i, last[i])) continue;
        const Candidate<T> c = buffer.back();
        if (c.distance > top->distance) {  // stale key: the nearest one has joined i
            heap.push({c.distance, i});
            continue;
        }
        buffer.pop_back();
        if (add_mst_edge(run.forest, i, c.index, c.distance) && run.forest.complete()) break;
        last[i] = c.distance;
        if (buffer.empty() && !refill(i, c.distance)) continue;
        heap.push({buffer.back().distance, i});
    }
    return finish_single_link(std::move(run.forest));
}

VESK_SINGLE_LINK_OVER(buffered_search_single_link, buffered_search_mst, slack)

}  // namespace vesk::hierarchical
