// What every detector shares: its inputs, the clamp of k, the kNN lists of
// all points, and the two kinds of per-point pass over the shared pool.
//
// A pass with an error channel stops starting points once an item has
// failed or the call is cancelled, and fails with the first recorded error
// text. A plain pass maps lists already built to values; it cannot fail,
// but it still stops with "interrupted" once the call is cancelled, since
// the caller discards the result of a cancelled call anyway.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/distance.hpp"
#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/matrix.hpp"
#include "api/pool.hpp"
#include "outlier/result.hpp"
#include "search/all_points.hpp"
#include "search/index.hpp"
#include "search/search_query.hpp"

namespace vesk::outlier {

using search::IndexedNeighbor;

// One point's neighbours, (index, distance) in the search's order.
template <class T>
using NeighbourList = std::span<const IndexedNeighbor<T>>;

// The neighbour lists of all points in one block: row p holds at most
// `width` entries. The block is left unset (only the filled part of a row
// is ever read), so that its pages are first touched by the searches that
// fill them, on the pool, rather than all zeroed up front.
template <class T>
class Neighbourhoods {
public:
    Neighbourhoods() = default;
    Neighbourhoods(size_t n, size_t width)
        : width_(width), counts_(n, 0),
          entries_(std::make_unique_for_overwrite<IndexedNeighbor<T>[]>(checked_size(n, width))) {}

    size_t size() const { return counts_.size(); }
    NeighbourList<T> operator[](size_t p) const { return {entries_.get() + p * width_, counts_[p]}; }

    // Row p to fill; `set_counts` then says how much of each row is used.
    IndexedNeighbor<T>* row(size_t p) { return entries_.get() + p * width_; }
    void set_counts(std::vector<size_t> counts) { counts_ = std::move(counts); }

private:
    static size_t checked_size(size_t n, size_t width) {
        if (width != 0 && n > SIZE_MAX / width) throw std::bad_alloc();
        return n * width;
    }

    size_t width_ = 0;
    std::vector<size_t> counts_;
    std::unique_ptr<IndexedNeighbor<T>[]> entries_;
};

// The borrowed inputs of one detector run. Rows are row-major; the metric
// and the index are null for detectors that take none.
template <class T>
struct DetectorInput {
    MatrixView<T> rows;
    const DistanceMetric<T>* metric = nullptr;
    const search::SearchIndex* index = nullptr;

    size_t n() const { return rows.rows; }
    size_t d() const { return rows.cols; }
    std::span<const T> row(size_t i) const {
        require(i < rows.rows, "assertion failed: index < dim");
        return {rows.row(i), rows.cols};
    }
    T distance(size_t a, size_t b) const { return metric->compute(row(a), row(b)); }
    search::SearchContext<T> context() const { return {rows, metric}; }
};

// k' = min(k, n - 1), and 0 without rows.
inline uint64_t clamp_k(uint64_t k, size_t n) { return n == 0 ? 0 : std::min<uint64_t>(k, n - 1); }

// The distance of a list's last pair, 0 for an empty list.
template <class T>
T k_distance(const NeighbourList<T>& list) {
    return list.empty() ? T(0) : list.back().distance;
}

// item(i), or item(i, scratch) with a Scratch type: one scratch per run of
// points a task takes, so that the items of the run reuse its room.
template <class Scratch, class Item>
struct PointItem {
    Item& item;
    Scratch scratch{};
    decltype(auto) operator()(size_t i) { return item(i, scratch); }
};
template <class Item>
struct PointItem<void, Item> {
    Item& item;
    decltype(auto) operator()(size_t i) { return item(i); }
};

// Per-point pass with an error channel: item(i) returns the value of point
// i or throws ComputeError; the first error recorded wins.
template <class R, class Scratch = void, class Item>
std::vector<R> fallible_point_pass(size_t n, Item&& item) {
    std::vector<R> out(n);
    CancelToken* token = current_cancel_token();
    std::atomic<bool> stopped{false};
    std::mutex error_lock;
    std::optional<std::string> first_error;
    auto fail = [&](std::string text) {
        std::lock_guard<std::mutex> guard(error_lock);
        if (!first_error) first_error = std::move(text);
        stopped.store(true, std::memory_order_relaxed);
    };
    current_pool().parallel_for(n, [&](size_t begin, size_t end) {
        PointItem<Scratch, Item> run{item};
        for (size_t i = begin; i < end; ++i) {
            if (stopped.load(std::memory_order_relaxed)) return;
            if (token->is_set()) return fail("interrupted");
            try {
                out[i] = run(i);
            } catch (const ComputeError& e) {
                return fail(e.what());
            }
        }
    });
    if (first_error) throw ComputeError(*first_error);
    return out;
}

// Plain per-point pass: value of point i = item(i), in point order; the
// pool takes `grain` points at a time (fewer for costly items).
template <class R, class Scratch = void, class Item>
std::vector<R> point_pass(size_t n, Item&& item, size_t grain = 64) {
    std::vector<R> out(n);
    CancelToken* token = current_cancel_token();
    current_pool().parallel_for(n, [&](size_t begin, size_t end) {
        PointItem<Scratch, Item> run{item};
        for (size_t i = begin; i < end; ++i) {
            if (token->is_set()) return;
            out[i] = run(i);
        }
    }, grain);
    if (token->is_set()) throw ComputeError("interrupted");
    return out;
}

// The kNN list of every point: k' + 1 neighbours asked, the point itself
// removed by its number (its duplicates stay), cut to k'. A pass with an
// error channel: it fails with "interrupted" once the call is cancelled.
// Every neighbour number is checked against the rows.
template <class T>
Neighbourhoods<T> knn_lists(const DetectorInput<T>& in, uint64_t k_clamped);

// R(q) for every point q: the points p whose list holds q, ascending.
template <class T>
std::vector<std::vector<uint64_t>> reverse_lists(const Neighbourhoods<T>& lists) {
    std::vector<std::vector<uint64_t>> reverse(lists.size());
    for (size_t p = 0; p < lists.size(); ++p)
        for (const IndexedNeighbor<T>& nb : lists[p]) reverse[nb.index].push_back(p);
    return reverse;
}

// k-distance of every point, in point order.
template <class T>
std::vector<T> k_distances(const Neighbourhoods<T>& lists) {
    std::vector<T> kd(lists.size());
    for (size_t i = 0; i < lists.size(); ++i) kd[i] = k_distance(lists[i]);
    return kd;
}

// The detectors whose short path (no rows, or k' = 0) is n copies of one
// score: otherwise `scores(lists, k')` over the kNN lists with k'.
template <class T, class Scores>
OutlierResult<T> neighbourhood_scores(const DetectorInput<T>& in, uint64_t k, T short_path_score,
                                      std::string_view label, Scores&& scores) {
    const uint64_t kc = clamp_k(k, in.n());
    if (kc == 0) return constant_result<T>(in.n(), short_path_score, label);
    const Neighbourhoods<T> lists = knn_lists(in, kc);
    return OutlierResult<T>::make(scores(lists, kc), label);
}

}  // namespace vesk::outlier
