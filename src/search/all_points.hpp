// The neighbourhood of every data point through a SearchIndex, with which
// the neighbourhood-based detectors begin: one search_knn or search_range
// per point, the points in parallel on the shared pool, one list per point
// in point order.
//
// Lists hold (index, distance) in the order the search delivered them.
// Without include_self the point's own index is removed (its duplicates
// stay) and a kNN list is cut to k_keep entries, so ties at the cut go to
// the smaller index. Once the call's cancel token is set no further point
// is searched and the pass fails with "interrupted".
#pragma once

#include <cstdint>
#include <vector>

#include "search/index.hpp"
#include "search/search_query.hpp"

namespace vesk::search {

template <class T>
struct IndexedNeighbor {
    uint64_t index;
    T distance;
    friend bool operator==(const IndexedNeighbor&, const IndexedNeighbor&) = default;
};

template <class T>
using Neighbourhoods = std::vector<std::vector<IndexedNeighbor<T>>>;

// The points are the rows of context.data_rows, searched with its metric.
template <class T>
Neighbourhoods<T> all_knn_neighbors(const SearchIndex& index, const SearchContext<T>& context, uint64_t k_query,
                                    bool include_self, uint64_t k_keep);

// The same lists as point indices alone.
template <class T>
std::vector<std::vector<uint64_t>> all_knn_neighbor_indices(const SearchIndex& index, const SearchContext<T>& context,
                                                            uint64_t k_query, bool include_self, uint64_t k_keep);

template <class T>
Neighbourhoods<T> all_range_neighbors(const SearchIndex& index, const SearchContext<T>& context, T radius,
                                      bool include_self);

}  // namespace vesk::search
