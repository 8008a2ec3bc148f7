#include "search/row_search.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "search/covertree/knn.hpp"
#include "search/dispatch.hpp"
#include "search/kdtree/inline_metric.hpp"
#include "search/kdtree/knn.hpp"
#include "search/knn_heap.hpp"
#include "search/linear_scan.hpp"
#include "search/list_answer.hpp"
#include "search/point_distance.hpp"
#include "search/vptree/knn.hpp"

namespace vesk::search {

namespace {

// Rows a pool task takes at a time; the rows of one run of tasks are
// searched one after the other, each seeding the next.
constexpr size_t batch_rows = 32;

// `points` when it is a permutation of 0 .. n-1, else nothing (row order).
std::vector<uint32_t> permutation_or_none(std::vector<uint32_t> points, size_t n) {
    if (points.size() != n) return {};
    std::vector<uint8_t> seen(n, 0);
    for (const uint32_t p : points) {
        if (p >= n || seen[p]) return {};
        seen[p] = 1;
    }
    return points;
}

// The vantage-point and cover trees: their range searches meet equal
// distances in an order of their own, which their lists keep, and they
// search rows copied in tree order.
template <class T>
bool keeps_search_order(const SearchIndex& index) {
    return std::visit(
        [](const auto& ix) {
            using I = std::decay_t<decltype(ix)>;
            return std::is_base_of_v<VPTree<T>, I> || std::is_base_of_v<CoverTree<T>, I>;
        },
        index);
}

template <class T>
std::vector<uint32_t> tree_order(const SearchIndex& index, size_t n) {
    if (n > UINT32_MAX) return {};
    return std::visit(
        [&](const auto& ix) -> std::vector<uint32_t> {
            using I = std::decay_t<decltype(ix)>;
            if constexpr (!std::is_same_v<typename I::element_type, T>) {
                return {};
            } else if constexpr (std::is_base_of_v<VPTree<T>, I>) {
                return permutation_or_none(ix.tree.points, n);
            } else if constexpr (std::is_base_of_v<KdTree<T>, I>) {
                return permutation_or_none(ix.nodes.points, n);
            } else if constexpr (std::is_base_of_v<CoverTree<T>, I>) {
                return permutation_or_none(ix.tree.subtree_points, n);
            } else {
                return {};
            }
        },
        index);
}

// Runs body(scratch, row) for the rows at positions [begin, end) of
// `order` (of row order when it is empty), on the pool in batches; each run
// of batches a task takes has one Scratch. No row starts once the call is
// cancelled (the pass then fails with "interrupted") or another task has
// failed.
template <class Scratch, class Body>
void leaf_order_pass(const std::vector<uint32_t>& order, size_t begin, size_t end, Body&& body) {
    CancelToken* token = current_cancel_token();
    std::atomic<bool> stopped{false};
    const size_t n = end > begin ? end - begin : 0;
    const size_t batches = (n + batch_rows - 1) / batch_rows;
    current_pool().parallel_for(
        batches,
        [&](size_t b0, size_t b1) {
            Scratch scratch;
            const size_t last = begin + std::min(n, b1 * batch_rows);
            try {
                for (size_t s = begin + b0 * batch_rows; s < last; ++s) {
                    if (stopped.load(std::memory_order_relaxed)) return;
                    if (token->is_set()) {
                        stopped.store(true, std::memory_order_relaxed);
                        return;
                    }
                    body(scratch, order.empty() ? s : order[s]);
                }
            } catch (...) {
                stopped.store(true, std::memory_order_relaxed);
                throw;
            }
        },
        1);
    if (stopped.load()) throw ComputeError("interrupted");
}

template <class T>
struct KnnScratch {
    NeighborList<T> list;  // this row's answer
    NeighborList<T> prev;  // the previous row's
    std::optional<KnnHeap<T>> heap;
    std::vector<T> offsets;
    CoverScratch<T> cover;

    KnnHeap<T>& fresh_heap(uint64_t k, uint64_t reserve_limit) {
        if (heap)
            heap->reset();
        else
            heap.emplace(k, reserve_limit);
        return *heap;
    }
};

// The largest distance from the query to the first k points of the
// previous row's list: k distinct points, so the query's k-th distance is
// not above it. +inf when there are fewer, one lies beyond the rows or a
// distance is NaN. dist(p): the query's distance to point p, computed as
// the search computes it.
template <class T, class Dist>
T seed_cap(const NeighborList<T>& prev, uint64_t k, size_t n, const Dist& dist) {
    constexpr T infinity = std::numeric_limits<T>::infinity();
    if (k == 0 || prev.size() < k) return infinity;
    T cap = -infinity;
    for (size_t j = 0; j < static_cast<size_t>(k); ++j) {
        if (prev[j].index >= n) return infinity;
        const T d = dist(prev[j].index);
        if (std::isnan(d)) return infinity;
        if (d > cap) cap = d;
    }
    return cap;
}

}  // namespace

template <class T>
RowSearch<T>::RowSearch(const SearchIndex& index, const SearchContext<T>& context, bool copy_rows)
    : index_(index), context_(context), order_(tree_order<T>(index, context.data_rows.rows)) {
    if (!copy_rows || order_.empty() || !keeps_search_order<T>(index_)) return;
    const MatrixView<T>& rows = context_.data_rows;
    ordered_ = Matrix<T>(rows.rows, rows.cols);
    for (size_t i = 0; i < rows.rows; ++i) {
        const T* from = rows.row(order_[i]);
        std::copy(from, from + rows.cols, ordered_.row(i));
    }
}

template <class T>
void RowSearch<T>::knn(uint64_t k, Deliver deliver) const {
    const size_t n = rows();
    if (n == 0) return;
    const MatrixView<T>& data = context_.data_rows;
    const SearchContext<T>* context = &context_;
    constexpr T infinity = std::numeric_limits<T>::infinity();
    std::visit(
        [&](const auto& ix) {
            using I = std::decay_t<decltype(ix)>;
            using U = typename I::element_type;
            // Each kind's search of one row into s.list; then the row is
            // delivered and its list kept to seed the next.
            auto pass = [&](auto&& search) {
                leaf_order_pass<KnnScratch<T>>(order_, 0, n, [&](KnnScratch<T>& s, size_t row) {
                    search(s, row);
                    deliver(row, s.list);
                    std::swap(s.list, s.prev);
                });
            };
            // The stored list's answer into s.list, when there is one.
            auto from_lists = [&](KnnScratch<T>& s, size_t row) {
                if constexpr (has_lists<I> && std::is_same_v<U, T>) {
                    if (k == 0) {
                        s.list.clear();
                        return true;
                    }
                    const SearchQuery<T> query{std::nullopt, context, row};
                    if (auto answer = list_answer(ix.lists, query, k)) {
                        s.list = std::move(*answer);
                        return true;
                    }
                }
                return false;
            };
            if constexpr (!std::is_same_v<U, T> || std::is_same_v<I, LinearScan<T>>) {
                // Not searchable: search_knn raises the fault.
                pass([&](KnnScratch<T>& s, size_t row) {
                    s.list = search_knn(index_, SearchQuery<T>{std::nullopt, context, row}, k);
                });
            } else if constexpr (std::is_base_of_v<LinearScan<T>, I>) {
                pass([&](KnnScratch<T>& s, size_t row) {
                    if (from_lists(s, row)) return;
                    s.list = linear_scan_knn(data, ix.rows, *context_.metric,
                                             std::span<const T>(data.row(row), data.cols), k);
                });
            } else if constexpr (std::is_base_of_v<VPTree<T>, I> || std::is_base_of_v<CoverTree<T>, I>) {
                const bool seeded = context_.metric->is_metric();
                with_inline_metric(*context_.metric, [&](const auto& m) {
                    pass([&](KnnScratch<T>& s, size_t row) {
                        if (from_lists(s, row)) return;
                        const auto dist = point_distance(std::span<const T>(data.row(row), data.cols), data, m);
                        const T cap = seeded ? seed_cap(s.prev, k, n, dist) : infinity;
                        if constexpr (std::is_base_of_v<VPTree<T>, I>) {
                            if (k == 0 || ix.tree.size() == 0) return s.list.clear();
                            KnnHeap<T>& heap = s.fresh_heap(k, ix.tree.size());
                            VpKnnSearch<T, decltype(dist)>(ix.tree, dist, heap, nullptr, cap).visit(0, ix.tree.size());
                            heap.sorted_into(s.list);
                        } else {
                            if (k == 0 || ix.tree.nodes.empty()) return s.list.clear();
                            KnnHeap<T>& heap = s.fresh_heap(k, ix.tree.points);
                            cover_tree_knn_into(ix.tree, dist, heap, static_cast<const CoverIndexOrder*>(nullptr), s.cover, cap);
                            heap.sorted_into(s.list);
                        }
                    });
                });
            } else {
                const bool seeded = ix.metric->is_metric();
                const MatrixView<T> own = ix.data.view();
                const MatrixView<T> ordered = ix.ordered.view();
                with_inline_surrogate(*ix.metric, [&](const auto& m) {
                    pass([&](KnnScratch<T>& s, size_t row) {
                        if (from_lists(s, row)) return;
                        require(row < own.rows, "assertion failed: index < dim");
                        const std::span<const T> q(own.row(row), own.cols);
                        if (k == 0 || ix.nodes.size() == 0) return s.list.clear();
                        require(ordered.rows >= ix.nodes.size(), "assertion failed: index < dim");
                        require(q.size() >= ix.nodes.dims && ordered.cols >= ix.nodes.dims,
                                "index out of bounds: query has fewer coordinates than the tree");
                        const T cap = seeded ? seed_cap(s.prev, k, own.rows,
                                                        [&](uint64_t p) {
                                                            return m.compute(q, std::span<const T>(own.row(p), own.cols));
                                                        })
                                             : infinity;
                        kd_tree_knn_into(ix.nodes, RowsByPosition<T>{ordered}, ordered.cols, m, q, k, s.offsets, cap,
                                         s.list);
                    });
                });
            }
        },
        index_);
}

template <class T>
void RowSearch<T>::range(T radius, size_t begin, size_t end, Deliver deliver) const {
    struct Scratch {
        NeighborList<T> hits;
        CoverScratch<T> cover;
    };
    leaf_order_pass<Scratch>(order_, begin, std::min(end, rows()), [&](Scratch& s, size_t row) {
        range_of(row, radius, s.hits, s.cover);
        deliver(row, s.hits);
    });
}

template <class T>
void RowSearch<T>::range_of(size_t row, T radius, NeighborList<T>& hits) const {
    CoverScratch<T> scratch;
    range_of(row, radius, hits, scratch);
}

template <class T>
void RowSearch<T>::range_of(size_t row, T radius, NeighborList<T>& hits, CoverScratch<T>& scratch) const {
    if (ordered_.rows == 0)
        return search_range_unordered(index_, SearchQuery<T>{std::nullopt, &context_, row}, radius, hits, &scratch);
    // The search of search_range_unordered over the copy.
    hits.clear();
    const MatrixView<T>& data = context_.data_rows;
    require(row < data.rows, "assertion failed: index < dim");
    const std::span<const T> q(data.row(row), data.cols);
    auto search = [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        std::visit(
            [&](const auto& ix) {
                using I = std::decay_t<decltype(ix)>;
                if constexpr (std::is_base_of_v<VPTree<T>, I>) {
                    vp_tree_range(ix.tree, OrderedDistance<T, M>{q, ordered_.view(), m}, 0, ix.tree.size(), hits,
                                  radius);
                } else if constexpr (std::is_base_of_v<CoverTree<T>, I>) {
                    cover_tree_range_collect(ix.tree, OrderedDistance<T, M>{q, ordered_.view(), m}, radius, hits,
                                             scratch);
                } else {
                    throw InternalFault("row copy without a vantage-point or cover tree");
                }
            },
            index_);
    };
    with_inline_metric(*context_.metric, [&](const auto& m) {
        if constexpr (std::is_same_v<std::decay_t<decltype(m)>, InlineMetric<T, Distance::euclidean>>)
            search(InlineEuclidean<T>{});  // the same distance, split for the cover tree's leaves
        else
            search(m);
    });
}

template <class T>
NeighborList<T> RowSearch<T>::range_sorted(size_t row, T radius) const {
    if (ordered_.rows == 0) return search_range(index_, SearchQuery<T>{std::nullopt, &context_, row}, radius);
    NeighborList<T> hits;
    range_of(row, radius, hits);
    sort_by_distance_stable(hits);  // the trees' tie order
    return hits;
}

template <class T>
void RowSearch<T>::sort_range(std::span<Neighbor<T>> hits) const {
    // As search_range orders them: the trees that meet equal distances in
    // a search order of their own keep it, the others order them by index.
    // (The indices of a range list are distinct, so by index no two
    // entries compare equal and the unstable sort is exact.)
    if (keeps_search_order<T>(index_))
        sort_by_distance_stable(hits);
    else
        std::sort(hits.begin(), hits.end(), neighbor_less<T>);
}

template class RowSearch<float>;
template class RowSearch<double>;

}  // namespace vesk::search
