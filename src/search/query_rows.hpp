// The per-row passes behind SearchIndex.knn and SearchIndex.radius_search:
// one independent search per query row on the shared pool, the results
// collected in row order.
//
// A row starts only while the call's cancel token is clear; once it is set
// no further row starts and the pass fails with "interrupted". A search
// already running finishes. With exclude_self the pair whose index equals
// the query row's number is dropped from that row's list.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/matrix.hpp"
#include "api/pool.hpp"
#include "search/neighbor_order.hpp"

namespace vesk::search {

// The knn answer: nq x k row-major tables, -1 and +inf where a row has
// fewer than k neighbours.
template <class T>
struct KnnTable {
    size_t rows = 0;
    size_t k = 0;
    std::vector<int64_t> indices;
    std::vector<T> distances;
};

// k + 1 for exclude_self (the row itself may take a place), saturating.
inline uint64_t search_size(uint64_t k, bool exclude_self) {
    return exclude_self ? (k == UINT64_MAX ? k : k + 1) : k;
}

template <class T>
void drop_index(NeighborList<T>& list, uint64_t index) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Neighbor<T>& n) { return n.index == index; });
    if (it != list.end()) list.erase(it);
}

// Runs make_searcher() once per run of rows (so per-thread scratch lives
// in the searcher) and searcher(row, query vector) -> NeighborList for each
// row; deliver(row, list) receives each row's final list. `order`, when
// given, is a permutation of the rows in which to take them (rows near each
// other in space one after the other keep the caches warm); every row still
// gets its own answer.
template <class T, class MakeSearcher, class Deliver>
void run_query_rows(const MatrixView<T>& query, bool exclude_self, MakeSearcher&& make_searcher, Deliver&& deliver,
                    const uint32_t* order = nullptr) {
    const size_t nq = query.rows;
    CancelToken* token = current_cancel_token();
    std::atomic<bool> stopped{false};
    current_pool().parallel_for(
        nq,
        [&](size_t begin, size_t end) {
            auto searcher = make_searcher();
            for (size_t s = begin; s < end; ++s) {
                const size_t r = order ? order[s] : s;
                if (stopped.load(std::memory_order_relaxed)) return;
                if (token->is_set()) {
                    stopped.store(true, std::memory_order_relaxed);
                    return;
                }
                NeighborList<T> list = searcher(r, std::span<const T>(query.row(r), query.cols));
                if (exclude_self) drop_index(list, r);
                deliver(r, list);
            }
        },
        1);
    if (stopped.load()) throw ComputeError("interrupted");
}

// The knn pass: fills a table with the first k pairs of each row's list
// (the searcher asks for k_query = search_size(k, exclude_self)).
template <class T, class MakeSearcher>
KnnTable<T> knn_query_rows(const MatrixView<T>& query, uint64_t k, bool exclude_self, MakeSearcher&& make_searcher,
                           const uint32_t* order = nullptr) {
    // A search size no heap can hold fails in the searches, before the
    // table's size is even looked at.
    if (search_size(k, exclude_self) >= (uint64_t(1) << 59))
        run_query_rows<T>(query, exclude_self, make_searcher, [](size_t, const NeighborList<T>&) {});
    KnnTable<T> table;
    table.rows = query.rows;
    table.k = static_cast<size_t>(k);
    // No array holds more than PTRDIFF_MAX bytes, and NumPy checks the
    // (nq, k) shape against that even when nq is 0.
    const uint64_t most = static_cast<uint64_t>(PTRDIFF_MAX) / sizeof(int64_t);
    if (k > most || (query.rows != 0 && k > most / query.rows)) throw std::bad_alloc();
    const size_t cells = query.rows * table.k;
    table.indices.assign(cells, -1);
    table.distances.assign(cells, std::numeric_limits<T>::infinity());
    run_query_rows<T>(query, exclude_self, make_searcher, [&](size_t r, const NeighborList<T>& list) {
        const size_t m = std::min(list.size(), table.k);
        for (size_t j = 0; j < m; ++j) {
            table.indices[r * table.k + j] = static_cast<int64_t>(list[j].index);
            table.distances[r * table.k + j] = list[j].distance;
        }
    }, order);
    return table;
}

// The radius pass: the lists of all rows in row order.
template <class T, class MakeSearcher>
std::vector<NeighborList<T>> radius_query_rows(const MatrixView<T>& query, bool exclude_self, MakeSearcher&& make_searcher,
                                               const uint32_t* order = nullptr) {
    std::vector<NeighborList<T>> lists(query.rows);
    run_query_rows<T>(
        query, exclude_self, make_searcher, [&](size_t r, NeighborList<T>& list) { lists[r] = std::move(list); }, order);
    return lists;
}

}  // namespace vesk::search
