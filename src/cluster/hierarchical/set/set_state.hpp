// The working state of the set-linkage algorithms and the steps they share:
// the initial values of all slot pairs, the merge of two slots, the
// recomputation of the kept slot's values and the nearest-candidate update
// of the Anderberg-type drivers. The slot bookkeeping (ids, active list,
// history) is WorkingSlots / AnderbergMatrix, which take the values over.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/condensed_distance_matrix.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "cluster/hierarchical/anderberg_matrix.hpp"
#include "cluster/hierarchical/set/set_linkage.hpp"
#include "cluster/hierarchical/slots.hpp"
#include "cluster/hierarchical/working_matrix.hpp"

namespace vesk::hierarchical {

template <class T>
struct SetLinkageState {
    std::vector<std::vector<uint32_t>> members;
    std::vector<SetState<T>> states;
    std::vector<T> slot_distances;  // condensed order over slots
};

// Every point its own cluster and the value of every pair of points; the
// rows run on the pool, each after a look at the cancel token.
template <class T, class Access>
SetLinkageState<T> init_set_linkage_state(SetLinkage linkage, const Access& d, size_t n) {
    SetLinkageState<T> st;
    st.slot_distances.resize(condensed_length(n, sizeof(T)));  // MemoryError when it cannot be
    require(n <= (size_t(1) << 31), "too many points for 32-bit cluster ids");
    st.members.resize(n);
    st.states.resize(n);
    for (size_t s = 0; s < n; ++s) {
        st.members[s].assign(1, static_cast<uint32_t>(s));
        st.states[s] = SetState<T>{T(0), static_cast<uint32_t>(s)};
    }
    T* values = st.slot_distances.data();
    for_each_triangle_row(n, [&](size_t i) {
        T* row = values + i * (i - 1) / 2;
        for (size_t j = 0; j < i; ++j) row[j] = set_value<T>(linkage, d, st.members[i], st.members[j], st.states[i], st.states[j]);
    });
    return st;
}

// Merges slot r into slot c (r > c): the merged state and prototype from
// A = r's list and B = c's list, the history row at set_height(v), then
// c's list becomes B followed by A. `slots` is WorkingSlots or
// AnderbergMatrix, whose merge_slots also resets r's cache.
template <class T, class Access, class Slots>
void apply_set_merge(SetLinkage linkage, const Access& d, SetLinkageState<T>& st, Slots& slots, size_t r, size_t c,
                     T v) {
    std::vector<uint32_t> a = std::move(st.members[r]);
    st.members[r] = {};
    const SetMerge<T> m = set_merge<T>(linkage, d, a, st.members[c], st.states[r], st.states[c]);
    slots.merge_slots(r, c, m.prototype, set_height<T>(linkage, v, d.squared));
    st.members[c].insert(st.members[c].end(), a.begin(), a.end());
    st.states[c] = m.state;
}

// Recomputes x(k, c) for every active slot k other than c (the larger slot
// first) and lists those slots in ascending order in `others`. Each value
// is computed alone, so running them on the pool changes nothing; every
// slot first looks at the cancel token, as one step can take long.
template <class T, class Access>
void recompute_kept_slot(SetLinkage linkage, const Access& d, SetLinkageState<T>& st, WorkingSlots<T>& slots,
                         size_t c, std::vector<uint32_t>& others) {
    others.clear();
    slots.for_each_active([&](size_t k) {
        if (k != c) others.push_back(static_cast<uint32_t>(k));
    });
    CancelToken* token = current_cancel_token();
    std::atomic<bool> stop{false};
    T* values = slots.values.data();
    auto one = [&](size_t at) {
        if (stop.load(std::memory_order_relaxed)) return;
        if (token->is_set()) {
            stop.store(true, std::memory_order_relaxed);
            return;
        }
        const size_t k = others[at], i = k > c ? k : c, j = k > c ? c : k;
        values[ordered_cell(j, i)] = set_value<T>(linkage, d, st.members[i], st.members[j], st.states[i], st.states[j]);
    };
    // Pairs read: |c| times the points outside c (more for the minimax and
    // minimum-sum criteria); small passes stay on this thread.
    const size_t size_c = st.members[c].size(), points = st.members.size();
    if (size_c * (points - size_c) < 32768) {
        for (size_t at = 0; at < others.size(); ++at) one(at);
    } else {
        parallel_for_each(others.size(), one);
    }
    if (stop.load()) throw ComputeError("interrupted");
}

// Keeps slot k's cached nearest lower slot right after x(k, c) became x
// in the merge of r into c: c is adopted on x <= the cache; a cache that
// pointed at r or c is rescanned strictly (the lowest of equal slots,
// NaN and +inf never taken). True when the cache changed.
template <class T>
bool update_nearest_candidate(AnderbergMatrix<T>& m, size_t r, size_t c, size_t k, T x) {
    RowMinimum<T>& e = m.row_minima[k];
    if (c < k && x <= e.value) {
        e = RowMinimum<T>{x, static_cast<uint32_t>(c)};
        return true;
    }
    if (e.partner != r && e.partner != c) return false;
    const RowMinimum<T> old = e;
    RowMinimum<T> best;
    const T* row = m.values.data() + k * (k - 1) / 2;
    for (size_t i = m.first_active(); i < k; i = m.next_active(i)) {
        if (row[i] < best.value) {
            best.value = row[i];
            best.partner = static_cast<uint32_t>(i);
        }
    }
    e = best;
    return e.partner != old.partner || !(e.value == old.value);
}

}  // namespace vesk::hierarchical
