// Single-link hierarchies without a distance matrix: five builders grow a
// minimum spanning tree from the priority searchers of a vantage-point or
// cover tree and return its edges as a merge history in height order.
// Heights are the metric's own values; points that no finite edge reaches
// join at +inf, so every history has n - 1 rows. `slack` is read by the two
// buffered builders only.
#pragma once

#include <cstdint>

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

}  // namespace vesk::hierarchical
