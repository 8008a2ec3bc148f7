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

template <class T>
struct WorkingSlots {
    std::vector<T> values;             // condensed working matrix, updated in place
    std::vector<uint32_t> cluster_ids; // inactive_slot for a retired slot
    std::vector<T> merge_values;       // working value at which the slot's cluster formed
    MergeHistory<T> history;
    size_t active_end;

    WorkingSlots(std::vector<T>&& working, size_t n)
        : values(std::move(working)), cluster_ids(n), merge_values(n, T(0)),
          history(merge_history_with_capacity<T>(n - 1)), active_end(n) {
        require(n <= (size_t(1) << 31), "too many points for 32-bit cluster ids");
        for (size_t i = 0; i < n; ++i) cluster_ids[i] = static_cast<uint32_t>(i);
        history.n = n;
    }

    bool active(size_t s) const { return cluster_ids[s] != inactive_slot; }
    static size_t cell(size_t i, size_t j) { return i > j ? i * (i - 1) / 2 + j : j * (j - 1) / 2 + i; }
    T& x(size_t i, size_t j) { return values[cell(i, j)]; }
    uint64_t size_of(size_t s) const {
        const uint32_t id = cluster_ids[s];
        return id < history.n ? 1 : history.size[id - history.n];
    }

    // Records the merge of slots r > c at `height`, moves the new cluster
    // into c, retires r and lowers active_end past trailing retired slots.
    // Returns the sizes of the clusters of r and c before the merge.
    std::pair<uint64_t, uint64_t> merge_slots(size_t r, size_t c, uint64_t prototype, T height) {
        const uint32_t id_r = cluster_ids.at(r), id_c = cluster_ids.at(c);
        const uint64_t n_r = size_of(r), n_c = size_of(c);
        cluster_ids[c] = record_merge(history, std::min(id_r, id_c), std::max(id_r, id_c), prototype, height);
        cluster_ids[r] = inactive_slot;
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
        for (size_t k = 0; k < active_end; ++k) {
            if (k == r || k == c || !active(k)) continue;
            T& ck = x(c, k);
            ck = linkage_update<L>(x(r, k), ck, x_rc, n_r, n_c, uses_n_k(L) ? size_of(k) : 1, w_r, w_c,
                                   merge_values[k]);
            after(k, ck);
        }
        merge_values[c] = x_rc;
        merge_values[r] = std::numeric_limits<T>::quiet_NaN();
    }

    static constexpr bool uses_n_k(MatrixLinkage l) {
        using ML = MatrixLinkage;
        return l == ML::ward || l == ML::minimum_sum_squares || l == ML::minimum_variance ||
               l == ML::minimum_variance_increase;
    }
};

}  // namespace vesk::hierarchical
