// Single-link hierarchies without a distance matrix: five builders grow a
// minimum spanning tree from the priority searchers of a vantage-point or
// cover tree and return its edges as a merge history in height order.
// Heights are the metric's own values; points that no finite edge reaches
// join at +inf, so every history has n - 1 rows. `slack` is read by the two
// buffered builders only.
#pragma once

#include <cstdint>

#include "cluster/hierarchical/edge_weight.hpp"
#include "cluster/hierarchical/input.hpp"
#include "cluster/hierarchical/merge_history.hpp"
#include "search/index.hpp"

namespace vesk::hierarchical {

#define VESK_SEARCH_SINGLE_LINK(name) \
    template <class T>                \
    MergeHistory<T> name(const search::SearchIndex& index, const RawInput<T>& input, uint64_t slack);

VESK_SEARCH_SINGLE_LINK(boruvka_searchers_single_link)
VESK_SEARCH_SINGLE_LINK(heap_of_searchers_single_link)
VESK_SEARCH_SINGLE_LINK(restarting_search_single_link)
VESK_SEARCH_SINGLE_LINK(buffered_search_single_link)
VESK_SEARCH_SINGLE_LINK(lazy_buffered_search_single_link)

#undef VESK_SEARCH_SINGLE_LINK

// The builders behind them, over any edge weight of edge_weight.hpp; the
// lazy form reads `slack` as its refill depth (the single link passes 0).
#define VESK_SPANNING_TREE(name)    \
    template <class T, class W>     \
    MergeHistory<T> name(const search::SearchIndex& index, const RawInput<T>& input, uint64_t slack, const W& w);

VESK_SPANNING_TREE(boruvka_searchers_mst)
VESK_SPANNING_TREE(heap_of_searchers_mst)
VESK_SPANNING_TREE(restarting_search_mst)
VESK_SPANNING_TREE(buffered_search_mst)
VESK_SPANNING_TREE(lazy_buffered_search_mst)

#undef VESK_SPANNING_TREE

// Explicit instantiations of one builder for both element types and both
// weights, in its source file.
#define VESK_SPANNING_TREE_WEIGHTS(name)                                                                        \
    template MergeHistory<float> name<float, RawDistance<float>>(const search::SearchIndex&,                    \
                                                                 const RawInput<float>&, uint64_t,              \
                                                                 const RawDistance<float>&);                    \
    template MergeHistory<double> name<double, RawDistance<double>>(const search::SearchIndex&,                 \
                                                                    const RawInput<double>&, uint64_t,          \
                                                                    const RawDistance<double>&);                \
    template MergeHistory<float> name<float, MutualReachability<float>>(                                       \
        const search::SearchIndex&, const RawInput<float>&, uint64_t, const MutualReachability<float>&);         \
    template MergeHistory<double> name<double, MutualReachability<double>>(                                    \
        const search::SearchIndex&, const RawInput<double>&, uint64_t, const MutualReachability<double>&);

// The single link `name` as the builder `mst` over raw distances, with the
// refill depth `depth` (an expression of `slack`), and its instantiations.
#define VESK_SINGLE_LINK_OVER(name, mst, depth)                                                                 \
    template <class T>                                                                                         \
    MergeHistory<T> name(const search::SearchIndex& index, const RawInput<T>& input,                        \
                         [[maybe_unused]] uint64_t slack) {                                                    \
        return mst(index, input, depth, RawDistance<T>{});                                                     \
    }                                                                                                          \
    template MergeHistory<float> name<float>(const search::SearchIndex&, const RawInput<float>&, uint64_t);    \
    template MergeHistory<double> name<double>(const search::SearchIndex&, const RawInput<double>&, uint64_t); \
    VESK_SPANNING_TREE_WEIGHTS(mst)

}  // namespace vesk::hierarchical
