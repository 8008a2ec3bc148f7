// The neighbour questions the algorithms ask of any SearchIndex: the kNN
// list and the range list of one query (in practice a data row, from many
// pool threads at once), and the priority searchers of the trees.
//
// A variant of the other element type, a plain linear scan (which keeps no
// rows to scan) and, for the priority searchers, a k-d tree or a linear
// scan are broken invariants here: the binding checks an index before any
// work starts (python/search_index_arg.hpp).
#pragma once

#include <cstdint>
#include <memory>

#include "search/index.hpp"
#include "search/neighbor_order.hpp"
#include "search/priority_searcher.hpp"
#include "search/search_query.hpp"

namespace vesk::search {

template <class T> struct CoverScratch;

// The k nearest points with every point tied with the k-th distance, in
// neighbour order; for a row query from the stored list of that row when
// the list holds at least k neighbours.
template <class T>
NeighborList<T> search_knn(const SearchIndex& index, const SearchQuery<T>& query, uint64_t k);

// Every point within `radius` (inclusive; NaN never a hit), sorted by
// distance; equal distances by index for the linear scan and the k-d tree,
// in search order for the vantage-point and cover trees. Stored lists are
// never used.
template <class T>
NeighborList<T> search_range(const SearchIndex& index, const SearchQuery<T>& query, T radius);

// The points of search_range in the order the search meets them, into
// `hits` (cleared first, its room reused): for callers to whom the order
// means nothing, without the sort. `scratch`, when given, is the cover
// tree's search scratch, kept by the caller across its queries.
template <class T>
void search_range_unordered(const SearchIndex& index, const SearchQuery<T>& query, T radius, NeighborList<T>& hits,
                            CoverScratch<T>* scratch = nullptr);

// A searcher over the index's tree in the state `reset` leaves, measuring
// with the square root of the eight-lane squared distance (Euclidean form)
// or with the query context's metric. It refers to the tree inside the
// index, which must outlive it.
template <class T>
std::unique_ptr<PrioritySearcher<T>> euclidean_priority_searcher(const SearchIndex& index);
template <class T>
std::unique_ptr<PrioritySearcher<T>> metric_priority_searcher(const SearchIndex& index);

}  // namespace vesk::search
