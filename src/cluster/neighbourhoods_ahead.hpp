// The eps-neighbourhoods of a sequential DBSCAN run, searched ahead of the
// expansion on the pool. The expansion asks for every point's neighbourhood
// exactly once, so whatever is searched ahead is used:
//  - first every point's, in the index's order (neighbouring queries walk
//    the same nodes), a block of points at a time while the kept lists fit
//    a budget of entries;
//  - then, whenever the expansion asks for one that was not kept, that one
//    together with a batch of the points the expansion names as asked for
//    later, as far as the budget has room again (lists are freed as they
//    are read).
// A neighbourhood is a set to the expansion, so the labels are those of
// searching each point when it is asked for.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cluster/eps_neighbourhood.hpp"

namespace vesk {

// Id: the type point numbers are kept in (32 bits whenever they fit).
template <class T, class Id>
class NeighbourhoodsAhead {
public:
    // Entries kept at most: 64 MiB of 32-bit numbers, or 16 per point.
    static size_t default_budget(size_t n) { return std::max<size_t>(size_t(1) << 24, 16 * n); }

    NeighbourhoodsAhead(const EpsNeighbourhoods<T>& range, size_t budget)
        : range_(range), lists_(range.points()), kept_(range.points(), 0), budget_(budget) {}

    // Searches the points in the index's order on the pool, a block at a
    // time, until the budget has no room for a list of the mean size so
    // far; after the first block, each block is as large as that room.
    void search_in_index_order() {
        const size_t n = range_.points();
        size_t block = 1024;
        for (size_t begin = 0; begin < n; begin += block) {
            if (begin > 0) {
                const size_t fit = room() / mean_kept();
                if (fit == 0) return;
                block = std::clamp<size_t>(fit, 256, 16384);
            }
            range_.of_points_in_index_order(
                begin, std::min(n, begin + block),
                [&](size_t p, const search::NeighborList<T>& hits) { keep(p, hits, false); });
        }
    }

    bool kept(size_t p) const { return kept_[p] != 0; }

    // The points of p's neighbourhood, valid until the next call. When it
    // was not kept it is searched now, on the pool together with the points
    // next(batch, limit) appends to `batch` (up to `limit` in all, none
    // kept, none twice and not p): points the caller will ask for later.
    template <class Next>
    std::span<const Id> take(size_t p, Next&& next) {
        if (!kept_[p]) search_batch(p, next);
        current_.swap(lists_[p]);
        std::vector<Id>().swap(lists_[p]);
        kept_[p] = 0;
        used_.fetch_sub(current_.size(), std::memory_order_relaxed);
        return current_;
    }

private:
    size_t room() const {
        const size_t used = used_.load(std::memory_order_relaxed);
        return used < budget_ ? budget_ - used : 0;
    }

    size_t mean_kept() const {
        return std::max<size_t>(1, entries_kept_.load() / std::max<size_t>(1, lists_kept_.load()));
    }

    // Keeps the list when it fits the budget, or always with `force`.
    bool keep(size_t p, const search::NeighborList<T>& hits, bool force) {
        const size_t m = hits.size();
        if (used_.fetch_add(m, std::memory_order_relaxed) + m > budget_ && !force) {
            used_.fetch_sub(m, std::memory_order_relaxed);
            return false;
        }
        std::vector<Id>& list = lists_[p];
        list.resize(m);
        for (size_t i = 0; i < m; ++i) list[i] = static_cast<Id>(hits[i].index);
        kept_[p] = 1;
        lists_kept_.fetch_add(1, std::memory_order_relaxed);
        entries_kept_.fetch_add(m, std::memory_order_relaxed);
        return true;
    }

    template <class Next>
    void search_batch(size_t p, Next&& next) {
        constexpr size_t max_batch = 4096;
        // As many lists as the budget has room for at the mean size so far.
        const size_t limit = std::clamp<size_t>(room() / mean_kept(), 1, max_batch);
        batch_.assign(1, p);
        if (limit > 1) next(batch_, limit);
        if (batch_.size() == 1) {
            range_.of(p, hits_);
            keep(p, hits_, true);
            return;
        }
        parallel_for_each_with_buffer<T>(batch_.size(), [&](size_t i, search::NeighborList<T>& hits) {
            range_.of(batch_[i], hits);
            keep(batch_[i], hits, i == 0);
        });
    }

    const EpsNeighbourhoods<T>& range_;
    std::vector<std::vector<Id>> lists_;
    std::vector<uint8_t> kept_;
    size_t budget_;
    std::atomic<size_t> used_{0};
    std::atomic<size_t> lists_kept_{0}, entries_kept_{0};
    std::vector<Id> current_;
    std::vector<size_t> batch_;
    search::NeighborList<T> hits_;
};

}  // namespace vesk
