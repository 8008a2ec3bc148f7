// How an index with stored lists answers a kNN query from them.
#pragma once

#include <cstdint>
#include <optional>

#include "search/neighbor_order.hpp"
#include "search/precompute.hpp"
#include "search/search_query.hpp"

namespace vesk::search {

template <class I>
constexpr bool has_lists = requires(const I& i) { i.lists; };

// The stored list of the query's row cut to k, when it holds enough. A
// query vector names no data row (its query_row says nothing about it), so
// only a row query is answered from a list.
template <class T>
std::optional<NeighborList<T>> list_answer(const NeighborLists<T>& lists, const SearchQuery<T>& query, uint64_t k) {
    if (query.query_vector || k > lists.k || lists.lists.empty() || query.query_row >= lists.lists.size())
        return std::nullopt;
    return trim_neighbor_list(lists.lists[query.query_row], k);
}

}  // namespace vesk::search
