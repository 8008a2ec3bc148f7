// The eps-neighbourhoods the density-based clusterings are built from: one
// range query of a data row against the call's SearchIndex, over the
// call's data and distance.
//
// Every query first tests the call's cancel token, so that Ctrl-C stops a
// run within one query, also while a cluster grows, a seed heap drains or a
// pool pass runs; the run then ends with "interrupted".
//
// Memory: over a vantage-point or cover tree the searches read a copy of
// the rows in tree order (search::RowSearch), one rows x cols array of T per
// call.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "search/row_search.hpp"

namespace vesk {

// The checks every range-query clustering makes before any work.
template <class T>
void require_valid_eps(T eps) {
    require(eps >= T(0), "eps must be non-negative");  // false for NaN
}

inline void require_positive_min_points(uint64_t min_points) {
    require(min_points > 0, "min_points must be greater than 0");
}

template <class T>
class EpsNeighbourhoods {
public:
    EpsNeighbourhoods(const search::SearchIndex& index, const search::SearchContext<T>& context, T eps)
        : rows_(index, context, true), eps_(eps), token_(current_cancel_token()) {}

    size_t points() const { return rows_.rows(); }

    // The point at position s of the index's order (neighbouring points
    // near each other).
    size_t point_in_index_order(size_t s) const { return rows_.row_at(s); }

    // Every point within eps of row p (p included) into `hits`, in no
    // particular order. Callable from pool threads.
    void of(size_t p, search::NeighborList<T>& hits) const {
        check_interrupt();
        rows_.range_of(p, eps_, hits);
        check(hits);
    }

    // The same, nearest first (equal distances in the index's tie order).
    search::NeighborList<T> nearest_first(size_t p) const {
        check_interrupt();
        search::NeighborList<T> hits = rows_.range_sorted(p, eps_);
        check(hits);
        return hits;
    }

    // Puts the hits `of` gave p into the order nearest_first gives them.
    void sort_nearest_first(std::span<search::Neighbor<T>> hits) const { rows_.sort_range(hits); }

    // body(p, hits) with the hits of `of` for every point p, on the pool,
    // the points in the index's order.
    template <class Body>
    void of_every_point(Body&& body) const {
        of_points_in_index_order(0, points(), body);
    }

    // The same for the points at positions [begin, end) of that order.
    template <class Body>
    void of_points_in_index_order(size_t begin, size_t end, Body&& body) const {
        rows_.range(eps_, begin, end, [&](size_t p, const search::NeighborList<T>& hits) {
            check(hits);
            body(p, hits);
        });
    }

private:
    void check_interrupt() const {
        if (token_->is_set()) throw ComputeError("interrupted");
    }

    void check(const search::NeighborList<T>& hits) const {
        for (const auto& q : hits) require(q.index < points(), "index out of bounds: the index has more points than data");
    }

    search::RowSearch<T> rows_;
    T eps_;
    CancelToken* token_;
};

// Runs body(i, hits) for every i in [0, n) on the pool, each piece of the
// range reusing one neighbour buffer.
template <class T, class Body>
void parallel_for_each_with_buffer(size_t n, Body&& body) {
    current_pool().parallel_for(n, [&](size_t begin, size_t end) {
        search::NeighborList<T> hits;
        for (size_t i = begin; i < end; ++i) body(i, hits);
    });
}

}  // namespace vesk
