// The seven builders of the HDBSCAN hierarchy: each computes the core
// distances and the minimum spanning tree of the mutual reachability
// distance, returned as a merge history of n - 1 rows in height order
// (points that no finite edge reaches join at +inf). `slack` is read by
// the two buffered builders only.
#pragma once

#include <cstdint>

#include "cluster/hdbscan/hdbscan_common.hpp"
#include "search/index.hpp"

namespace vesk::hdbscan {

template <class T>
HdbscanHierarchy<T> hdbscan_prim(const hierarchical::RawInput<T>& input, uint64_t min_points);

template <class T>
HdbscanHierarchy<T> slink_hdbscan(const hierarchical::RawInput<T>& input, uint64_t min_points);

#define VESK_SEARCH_HDBSCAN(name)                                                                   \
    template <class T>                                                                              \
    HdbscanHierarchy<T> name(const search::SearchIndex& index, const hierarchical::RawInput<T>& input, \
                             uint64_t min_points, uint64_t slack);

VESK_SEARCH_HDBSCAN(boruvka_searchers_hdbscan)
VESK_SEARCH_HDBSCAN(heap_of_searchers_hdbscan)
VESK_SEARCH_HDBSCAN(restarting_search_hdbscan)
VESK_SEARCH_HDBSCAN(buffered_search_hdbscan)
VESK_SEARCH_HDBSCAN(lazy_buffered_search_hdbscan)

#undef VESK_SEARCH_HDBSCAN

}  // namespace vesk::hdbscan
