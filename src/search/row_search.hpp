// RowSearch: the neighbour searches of every data row of a context through
// one SearchIndex, for the passes that ask them all (outlier kNN lists, the
// all-points lists, the eps-neighbourhoods of the density clusterings).
//
// Each row gets exactly the list search_knn, search_range or
// search_range_unordered gives it alone (same points, same distances, same
// order, stored lists used alike); only the way there is cheaper:
//  - Rows are taken in the tree's own order (its permutation of the rows),
//    batch by batch on the pool, so that consecutive queries walk the same
//    nodes and rows while they are in cache. Every list goes to its own row.
//  - Under a true metric a kNN query first measures the k points of the
//    previous row's list. Those are k distinct points, so the largest of
//    their distances is at least the query's k-th distance, and the tree may
//    prune against it from the start. Pruning stays strict (a region is
//    skipped only when its lower bound exceeds the limit), so every point at
//    or below the k-th distance is still offered to the candidate list, and
//    that list's answer depends only on those points.
//  - Search scratch and result buffers are kept per batch run.
// With copy_rows the range searches of a vantage-point or cover tree read a
// copy of the rows laid out in tree order, so a subtree's rows lie
// together: one more rows x cols array of T for the life of the object.
//
// The passes over all rows stop starting rows once the call's cancel token
// is set and then fail with "interrupted".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "api/function_ref.hpp"
#include "api/matrix.hpp"
#include "search/index.hpp"
#include "search/neighbor_order.hpp"
#include "search/search_query.hpp"

namespace vesk::search {

template <class T> struct CoverScratch;

template <class T>
class RowSearch {
public:
    // deliver(row, list): called once per row, from pool threads.
    using Deliver = FunctionRef<void(size_t, const NeighborList<T>&)>;

    RowSearch(const SearchIndex& index, const SearchContext<T>& context, bool copy_rows = false);

    size_t rows() const { return context_.data_rows.rows; }

    // The row at position s of the order the passes take them in.
    size_t row_at(size_t s) const { return order_.empty() ? s : order_[s]; }

    // search_knn(row, k) of every row.
    void knn(uint64_t k, Deliver deliver) const;

    // search_range_unordered(row, radius) of every row.
    void range(T radius, Deliver deliver) const { range(radius, 0, rows(), deliver); }

    // The same for the rows at positions [begin, end) of the order the
    // passes take them in (the tree's order, else row order).
    void range(T radius, size_t begin, size_t end, Deliver deliver) const;

    // search_range_unordered and search_range of one row.
    void range_of(size_t row, T radius, NeighborList<T>& hits) const;
    // The same with the cover tree's search scratch kept by the caller.
    void range_of(size_t row, T radius, NeighborList<T>& hits, CoverScratch<T>& scratch) const;
    NeighborList<T> range_sorted(size_t row, T radius) const;

    // Puts the list range_of gave a row into the order range_sorted gives
    // the same row.
    void sort_range(std::span<Neighbor<T>> hits) const;

private:
    const SearchIndex& index_;
    SearchContext<T> context_;
    std::vector<uint32_t> order_;  // the rows in tree order; empty: row order
    Matrix<T> ordered_;            // copy_rows over a vantage-point or cover tree
};

}  // namespace vesk::search
