// The incremental search of one query over a vantage-point or cover tree:
// neighbours come one at a time, from the nearest outwards, inside a window
// [min_distance, max_distance] (both ends included; a min_distance of 0
// means no lower end) that the caller may narrow as it learns more.
//
// Call `reset` or `reset_bounded` first, then any sequence of the other
// operations, passing the same query to every pull. A pull that returns
// nothing leaves nothing in the window until the next reset (unless
// `shrink_radius` widens the window over work still held).
#pragma once

#include <cstdint>
#include <optional>

#include "search/neighbor_filter.hpp"
#include "search/search_query.hpp"

namespace vesk::search {

template <class T>
struct FoundPoint {
    uint64_t point;
    T distance;
};

template <class T>
class PrioritySearcher {
public:
    virtual ~PrioritySearcher() = default;
    virtual void reset() = 0;
    virtual void reset_bounded(T max_distance, T min_distance) = 0;
    virtual std::optional<FoundPoint<T>> next(const SearchQuery<T>& query) = 0;
    virtual std::optional<FoundPoint<T>> next_filtered(const SearchQuery<T>& query, NeighborFilter& filter) = 0;
    // A lower bound of every distance still to come; +inf when none is.
    virtual T peek_distance() const = 0;
    // Sets max_distance to x and drops work that cannot reach within x.
    virtual void shrink_radius(T x) = 0;
};

}  // namespace vesk::search
