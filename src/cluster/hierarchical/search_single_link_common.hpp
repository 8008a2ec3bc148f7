// What the search-based spanning-tree builders share: the run (the forest,
// the node cache and the data-and-metric context every query carries), the
// component filter over the forest, and the candidate helpers that drive a
// priority searcher for one point and keep what it found. Nothing here
// knows how the builder ranks its edges, so the searcher-based HDBSCAN
// builders stand on the same pieces.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "cluster/hierarchical/component_filter.hpp"
#include "cluster/hierarchical/edge_weight.hpp"
#include "cluster/hierarchical/input.hpp"
#include "cluster/hierarchical/node_cache.hpp"
#include "cluster/hierarchical/single_link_forest.hpp"
#include "search/candidate_queue.hpp"
#include "search/priority_searcher.hpp"
#include "search/search_query.hpp"

namespace vesk::hierarchical {

inline constexpr uint64_t no_point = std::numeric_limits<uint64_t>::max();

template <class T>
using Candidate = search::Neighbor<T>;  // (distance, point)

template <class T>
using CandidateHeap = search::CandidateQueue<T>;  // nearest first, ties by point

template <class T>
using ForestFilter = ComponentFilter<SingleLinkForest<T>>;

template <class T>
struct SearchRun {
    search::SearchContext<T> context;
    SingleLinkForest<T> forest;
    std::vector<uint32_t> node_cache;

    // n = 0 stops here, before anything else is made.
    explicit SearchRun(const RawInput<T>& input)
        : context{input.data.view(), input.metric},
          forest(new_single_link_forest<T>(input.n())),
          node_cache(input.n(), node_cache_unknown) {}

    uint64_t n() const { return forest.n; }
    search::SearchQuery<T> query(uint64_t i) const { return {std::nullopt, &context, static_cast<size_t>(i)}; }
    // The filter of one search for point i: everything in i's component.
    ForestFilter<T> filter(uint64_t i) { return ForestFilter<T>(forest, node_cache, forest.find_root(i)); }
};

// The lower end of a search window: last, with NaN and negatives as 0.
template <class T>
inline T window_floor(T last) {
    return last > T(0) ? last : T(0);
}

template <class T>
inline T top_distance(const CandidateHeap<T>& heap) {
    return heap.empty() ? std::numeric_limits<T>::infinity() : heap.peek().distance;
}

// The nearest point outside i's component (by weight w) at raw distance >=
// last, written into `best` only when found (the first met of equal
// nearest ones stays).
template <class T, class W>
void nearest_outside_component(SearchRun<T>& run, uint64_t i, Candidate<T>& best, search::PrioritySearcher<T>& s,
                               T last, const W& w) {
    s.reset_bounded(std::numeric_limits<T>::infinity(), window_floor(last));
    auto filter = run.filter(i);
    const auto query = run.query(i);
    T best_d = std::numeric_limits<T>::infinity();
    if (!(w.bound(i, s.peek_distance()) < best_d)) return;
    while (const auto f = s.next_filtered(query, filter)) {
        const T m = w(i, f->point, f->distance);
        if (m < best_d) {
            best = {m, f->point};
            s.shrink_radius(m);  // a raw distance above m weighs more
            best_d = m;
        }
        if (!(w.bound(i, s.peek_distance()) < best_d)) return;
    }
}

// Replaces the buffer by the `slack` nearest points (by weight w) outside
// i's component at raw distance >= last, sorted by weight descending (the
// nearest last; equal weights keep their slot order). slack >= 1.
template <class T, class W>
void refill_candidate_buffer(SearchRun<T>& run, uint64_t i, uint64_t slack, std::vector<Candidate<T>>& buffer,
                             search::PrioritySearcher<T>& s, T last, const W& w) {
    buffer.clear();
    s.reset_bounded(std::numeric_limits<T>::infinity(), window_floor(last));
    auto filter = run.filter(i);
    const auto query = run.query(i);
    auto greatest = [&] {
        return std::max_element(buffer.begin(), buffer.end(), search::neighbor_less<T>);
    };
    T bound = std::numeric_limits<T>::infinity();
    while (w.bound(i, s.peek_distance()) < bound) {
        const auto f = s.next_filtered(query, filter);
        if (!f) break;
        if (f->distance < last) continue;
        const Candidate<T> c{w(i, f->point, f->distance), f->point};
        if (buffer.size() < slack) {
            buffer.push_back(c);
            if (buffer.size() < slack) continue;
        } else {
            const auto m = greatest();
            if (!search::neighbor_less(c, *m)) continue;
            *m = c;
        }
        bound = greatest()->distance;
        s.shrink_radius(bound);
    }
    stable_sort_by(buffer, [](const Candidate<T>& x, const Candidate<T>& y) {
        return search::compare_distance(y.distance, x.distance) < 0;
    });
}

// Adds points outside i's component at raw distance >= low to i's heap,
// keyed by weight w, until its top is certain (no unfetched outside point
// can weigh less) or the searcher runs dry; with slack k >= 1 it reads on
// until k reads have found the top certain before them (a slack of 2^63 or
// more counts as 0). Returns the new frontier, the searcher's lower bound
// of the raw distances it has not reported (+inf once exhausted).
template <class T, class W>
T refill_candidate_heap(SearchRun<T>& run, uint64_t i, CandidateHeap<T>& heap, search::PrioritySearcher<T>& s,
                        T low, const W& w, uint64_t slack = 0) {
    T best = top_distance(heap);
    s.reset_bounded(std::numeric_limits<T>::infinity(), window_floor(low));
    auto filter = run.filter(i);
    const auto query = run.query(i);
    // The depth is a signed count: 2^63 and beyond read as negative, that
    // is as 0. Counting stops at 0, so nothing wraps.
    uint64_t remaining = slack > uint64_t(std::numeric_limits<int64_t>::max()) ? 0 : slack;
    for (;;) {
        const T lower = w.bound(i, s.peek_distance());
        if (remaining == 0 && !(lower < best)) break;
        const auto f = s.next_filtered(query, filter);
        if (!f) break;
        if (f->distance < low) continue;
        heap.push({w(i, f->point, f->distance), f->point});
        best = top_distance(heap);
        if (lower >= best && remaining > 0) --remaining;
    }
    return s.peek_distance();
}

// Pops the heap's top while its point lies in p's component; entries below
// the top wait until they come up.
template <class T>
void drop_merged_heads(CandidateHeap<T>& heap, SingleLinkForest<T>& forest, uint64_t p) {
    if (heap.empty()) return;
    const uint64_t r = forest.find_root(p);
    while (!heap.empty() && forest.find_root(heap.peek().index) == r) heap.pop();
}

}  // namespace vesk::hierarchical
