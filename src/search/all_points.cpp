/*
 * Builds a neighbour list for every row of the search context, stored by row. kNN lists come from
 * one RowSearch pass and are trimmed per row, either into IndexedNeighbor lists or into bare index
 * lists. Range lists come from one search_range call per row, run on the current pool with a check
 * for cancellation before each row. Explicit instantiations exist for float and double only.
 */
#include "search/all_points.hpp"

#include <algorithm>
#include <atomic>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "search/dispatch.hpp"
#include "search/row_search.hpp"

namespace vesk::search {

namespace {

// Runs item(i) -> list for every point on the pool, each list into its own
// slot; stops starting points once the call is cancelled.
template <class List, class Item>
std::vector<List> per_point(size_t n, Item&& item) {
    // Each slot is written only by the task of its own row, so the workers need no lock.
    std::vector<List> out(n);
    CancelToken* token = current_cancel_token();
    // The flag is shared, so once one worker sees the cancel token set, the others stop at their
    // next row as well.
    std::atomic<bool> stopped{false};
    current_pool().parallel_for(
        n,
        [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                if (stopped.load(std::memory_order_relaxed)) return;
                if (token->is_set()) {
                    stopped.store(true, std::memory_order_relaxed);
                    return;
                }
                out[i] = item(i);
            }
        },
        1);
    // A cancelled call throws instead of returning, so lists of rows that were never reached are
    // never seen.
    if (stopped.load()) throw ComputeError("interrupted");
    return out;
}

template <class T>
std::vector<IndexedNeighbor<T>> reversed(const NeighborList<T>& list, uint64_t self, bool include_self) {
    std::vector<IndexedNeighbor<T>> out;
    out.reserve(list.size());
    for (const Neighbor<T>& n : list)
        if (include_self || n.index != self) out.push_back({n.index, n.distance});
    return out;
}

// The kNN list of every point through RowSearch, each turned by
// make(point, list) into its slot.
template <class T, class Out, class Make>
std::vector<Out> knn_per_point(const SearchIndex& index, const SearchContext<T>& context, uint64_t k_query,
                               Make&& make) {
    std::vector<Out> out(context.data_rows.rows);
    // RowSearch hands each row's list to the callback, which writes slot i.
    RowSearch<T>(index, context).knn(k_query, [&](size_t i, const NeighborList<T>& list) { out[i] = make(i, list); });
    return out;
}

template <class T>
std::vector<IndexedNeighbor<T>> kept_list(const NeighborList<T>& found, size_t i, bool include_self, uint64_t k_keep) {
    std::vector<IndexedNeighbor<T>> list = reversed(found, i, include_self);
    // Trimming applies only when self is excluded. With k_query 4 and k_keep 3, a list that held
    // self keeps 3 entries, and one that did not is cut from 4 to 3; with include_self, every
    // found entry stays.
    if (!include_self && list.size() > k_keep) list.resize(static_cast<size_t>(k_keep));
    return list;
}

}  // namespace

template <class T>
Neighbourhoods<T> all_knn_neighbors(const SearchIndex& index, const SearchContext<T>& context, uint64_t k_query,
                                    bool include_self, uint64_t k_keep) {
    return knn_per_point<T, std::vector<IndexedNeighbor<T>>>(
        index, context, k_query,
        [&](size_t i, const NeighborList<T>& found) { return kept_list(found, i, include_self, k_keep); });
}

template <class T>
std::vector<std::vector<uint64_t>> all_knn_neighbor_indices(const SearchIndex& index, const SearchContext<T>& context,
                                                            uint64_t k_query, bool include_self, uint64_t k_keep) {
    return knn_per_point<T, std::vector<uint64_t>>(index, context, k_query, [&](size_t i, const NeighborList<T>& found) {
        const std::vector<IndexedNeighbor<T>> list = kept_list(found, i, include_self, k_keep);
        std::vector<uint64_t> indices(list.size());
        // Keeps only the row numbers, in the trimmed order.
        std::transform(list.begin(), list.end(), indices.begin(), [](const IndexedNeighbor<T>& n) { return n.index; });
        return indices;
    });
}

template <class T>
Neighbourhoods<T> all_range_neighbors(const SearchIndex& index, const SearchContext<T>& context, T radius,
                                      bool include_self) {
    // Range lists are never trimmed; include_self only decides whether row i stays in its own
    // list.
    return per_point<std::vector<IndexedNeighbor<T>>>(context.data_rows.rows, [&](size_t i) {
        // The query names row i of the context instead of carrying a point of its own.
        const SearchQuery<T> query{std::nullopt, &context, i};
        return reversed(search_range(index, query, radius), i, include_self);
    });
}

// Instantiates all three builders for each element type listed below.
#define VESK_ALL_POINTS(T)                                                                                        \
    template Neighbourhoods<T> all_knn_neighbors<T>(const SearchIndex&, const SearchContext<T>&, uint64_t, bool,  \
                                                    uint64_t);                                                    \
    template std::vector<std::vector<uint64_t>> all_knn_neighbor_indices<T>(const SearchIndex&,                   \
                                                                            const SearchContext<T>&, uint64_t,    \
                                                                            bool, uint64_t);                      \
    template Neighbourhoods<T> all_range_neighbors<T>(const SearchIndex&, const SearchContext<T>&, T, bool);
VESK_ALL_POINTS(float)
VESK_ALL_POINTS(double)
#undef VESK_ALL_POINTS

}  // namespace vesk::search
