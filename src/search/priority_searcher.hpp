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
#include <span>
#include <vector>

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
    // The searcher's state as 32-bit words appended to `out`: its pending
    // work in queue order and its window, a few words per pending subtree.
    // `restore` of those words on a searcher of the same kind over the same
    // tree (whatever state it was in) makes it go on exactly as this one
    // would: the same points in the same order at the same distances, ties
    // included. Callers that keep many searches waiting hold them this way.
    virtual void save(std::vector<uint32_t>& out) const = 0;
    virtual void restore(std::span<const uint32_t> words) = 0;
};

}  // namespace vesk::search
