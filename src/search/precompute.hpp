// Precomputed neighbour lists: the kNN list of every data row, computed once
// at build time, and the cut that answers a smaller k from a stored list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "search/neighbor_order.hpp"

namespace vesk::search {

template <class T>
struct NeighborLists {
    std::vector<NeighborList<T>> lists;  // list i belongs to data row i; none when k is 0
    uint64_t k = 0;                      // min(precompute, rows)
};

// Runs search_row(i) -> NeighborList<T> for every row i < rows on the pool
// and collects the lists in row order. Each row writes only its own slot,
// so the division of the rows among threads never changes the result. Once
// the call's cancel token is set no further row is searched and the pass
// fails with "interrupted"; faults of a row reach the caller. With a
// Scratch type, search_row(i, scratch) gets one scratch per run of rows.
template <class T, class Scratch = void, class SearchRow>
NeighborLists<T> precompute_neighbour_lists(size_t rows, uint64_t k, SearchRow&& search_row) {
    NeighborLists<T> out;
    out.k = k;
    if (k == 0 || rows == 0) return out;
    out.lists.resize(rows);
    const CancelToken* token = current_cancel_token();
    current_pool().parallel_for(rows, [&](size_t begin, size_t end) {
        if constexpr (std::is_void_v<Scratch>) {
            for (size_t i = begin; i < end; ++i)
                if (!token->is_set()) out.lists[i] = search_row(i);
        } else {
            Scratch scratch;
            for (size_t i = begin; i < end; ++i)
                if (!token->is_set()) out.lists[i] = search_row(i, scratch);
        }
    }, 16);
    if (token->is_set()) throw ComputeError("interrupted");
    return out;
}

// The first min(k, |list|) entries of a stored list and every later entry
// tied with the k-th distance; empty when the list is, or when its first
// distance is not <= that distance (NaN). k must be at least 1.
template <class T>
NeighborList<T> trim_neighbor_list(const NeighborList<T>& list, uint64_t k) {
    if (list.empty() || k == 0) return {};
    const size_t t = static_cast<size_t>(k < list.size() ? k : list.size());
    const T bound = list[t - 1].distance;
    NeighborList<T> out;
    if (!(list[0].distance <= bound)) return out;
    size_t end = 1;
    while (end < list.size() && list[end].distance <= bound) ++end;
    out.assign(list.begin(), list.begin() + static_cast<ptrdiff_t>(end));
    return out;
}

}  // namespace vesk::search
