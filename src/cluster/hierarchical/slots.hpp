// The slot bookkeeping the matrix algorithms share. Slot s starts with
// point s; a merge of slots r > c keeps the union in c and retires r for
// good. `active_end` is one past the highest active slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "cluster/hierarchical/linkage/matrix_linkage.hpp"
#include "cluster/hierarchical/merge_history.hpp"

namespace vesk::hierarchical {

inline constexpr uint32_t inactive_slot = 0xFFFFFFFFu;

// Where the working value of slots a < b lies: in row b of the condensed
// vector, at b(b-1)/2 + a.
inline size_t ordered_cell(size_t a, size_t b) { return b * (b - 1) / 2 + a; }
inline size_t cell(size_t i, size_t j) { return i < j ? ordered_cell(i, j) : ordered_cell(j, i); }

template <class T>
struct WorkingSlots {
    std::vector<T> values;             // condensed working matrix, updated in place
    std::vector<uint32_t> cluster_ids; // inactive_slot for a retired slot
    std::vector<T> merge_values;       // working value at which the slot's cluster formed
    MergeHistory<T> history;
    size_t active_end;

    WorkingSlots(std::vector<T>&& working, size_t n)
        : values(std::move(working)), cluster_ids(n), merge_values(n, T(0)),
          history(merge_history_with_capacity<T>(n - 1)), active_end(n), sizes_(n, 1), next_(n + 1), prev_(n + 1) {
        require(n <= (size_t(1) << 31), "too many points for 32-bit cluster ids");
        for (size_t i = 0; i < n; ++i) cluster_ids[i] = static_cast<uint32_t>(i);
        history.n = n;
        // The active slots as a list in ascending order, so that passes skip
        // retired slots; index n stands before the first slot.
        for (size_t i = 0; i <= n; ++i) {
            next_[i] = static_cast<uint32_t>(i == n ? 0 : i + 1);
            prev_[i] = static_cast<uint32_t>(i == 0 ? n : i - 1);
        }
        head_ = n;
    }

    bool active(size_t s) const { return cluster_ids[s] != inactive_slot; }
    T& x(size_t i, size_t j) { return values[cell(i, j)]; }
    uint64_t size_of(size_t s) const { return sizes_[s]; }

    // The first active slot, and the one after s (n when there is none).
    size_t first_active() const { return next_[head_]; }
    size_t next_active(size_t s) const { return next_[s]; }
    size_t end() const { return head_; }

    // f(k) for every active slot k in ascending order.
    template <class F>
    void for_each_active(F&& f) const {
        for (size_t k = next_[head_]; k != head_; k = next_[k]) f(k);
    }

    // Records the merge of slots r > c at `height`, moves the new cluster
    // into c, retires r and lowers active_end past trailing retired slots.
    // Returns the sizes of the clusters of r and c before the merge.
    std::pair<uint64_t, uint64_t> merge_slots(size_t r, size_t c, uint64_t prototype, T height) {
        const uint32_t id_r = cluster_ids.at(r), id_c = cluster_ids.at(c);
        const uint64_t n_r = sizes_[r], n_c = sizes_[c];
        cluster_ids[c] = record_merge(history, std::min(id_r, id_c), std::max(id_r, id_c), prototype, height);
        cluster_ids[r] = inactive_slot;
        sizes_[c] = n_r + n_c;
        next_[prev_[r]] = next_[r];
        prev_[next_[r]] = prev_[r];
        if (r + 1 == active_end)
            while (active_end > 0 && !active(active_end - 1)) --active_end;
        return {n_r, n_c};
    }

    // Replaces x(c, k) for every other active slot k by the linkage's update
    // from the values before this merge, calls after(k, new value), then
    // sets the merge values of c and r.
    template <MatrixLinkage L, class After>
    void update_pass(size_t r, size_t c, T x_rc, uint64_t n_r, uint64_t n_c, After&& after) {
        const T w_r = merge_values[r], w_c = merge_values[c];
        T* v = values.data();
        auto update = [&](size_t k, size_t ck_at, size_t rk_at) {
            T& ck = v[ck_at];
            ck = linkage_update<L>(v[rk_at], ck, x_rc, n_r, n_c, sizes_[k], w_r, w_c, merge_values[k]);
            after(k, ck);
        };
        // Past c the pass walks down columns, one cache line a value at
        // strides no hardware prefetcher foresees: those lines are asked
        // for a few active slots ahead.
        size_t ahead = first_active();
        for (size_t i = 0; i < prefetch_distance && ahead != head_; ++i) ahead = next_[ahead];
        auto prefetch = [&] {
            if (ahead == head_) return;
            if (ahead > c) __builtin_prefetch(v + ordered_cell(c, ahead), 1);
            if (ahead > r) __builtin_prefetch(v + ordered_cell(r, ahead), 0);
            ahead = next_[ahead];
        };
        size_t k = first_active();  // r is no longer in the list
        for (; k < c; k = next_[k]) {
            prefetch();
            update(k, ordered_cell(k, c), ordered_cell(k, r));
        }
        for (k = next_[k]; k < r; k = next_[k]) {
            prefetch();
            update(k, ordered_cell(c, k), ordered_cell(k, r));
        }
        for (; k != head_; k = next_[k]) {
            prefetch();
            update(k, ordered_cell(c, k), ordered_cell(r, k));
        }
        merge_values[c] = x_rc;
        merge_values[r] = std::numeric_limits<T>::quiet_NaN();
    }

private:
    static constexpr size_t prefetch_distance = 16;

    std::vector<uint64_t> sizes_;  // points of the cluster in each slot
    std::vector<uint32_t> next_, prev_;
    size_t head_ = 0;
};

}  // namespace vesk::hierarchical
