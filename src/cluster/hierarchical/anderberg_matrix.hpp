// The working state of Anderberg's and Muellner's algorithms (and of the
// set-linkage forms): the slots of a working matrix plus, per row, the
// cached minimum over its active columns below it and where it lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "api/pool.hpp"
#include "cluster/hierarchical/slots.hpp"

namespace vesk::hierarchical {

inline constexpr uint32_t no_partner = 0xFFFFFFFFu;

template <class T>
struct RowMinimum {
    T value = std::numeric_limits<T>::infinity();
    uint32_t partner = no_partner;
};

template <class T>
struct AnderbergMatrix : WorkingSlots<T> {
    std::vector<RowMinimum<T>> row_minima;

    // Takes the working matrix over; every row's minimum is scanned (rows
    // on the pool, each on its own, so the result is the sequential one).
    AnderbergMatrix(std::vector<T>&& working, size_t n) : WorkingSlots<T>(std::move(working), n), row_minima(n) {
        parallel_for_each(n / 2, [&](size_t h) {
            row_minima[1 + h] = scan_row_minimum(1 + h);
            if (n - 1 - h != 1 + h) row_minima[n - 1 - h] = scan_row_minimum(n - 1 - h);
        });
    }

    // The minimum of row i over its active columns, ascending with `<=`: the
    // last minimal column wins, NaN is never taken, (+inf, none) when
    // nothing qualifies.
    RowMinimum<T> scan_row_minimum(size_t i) const {
        RowMinimum<T> best;
        const T* row = this->values.data() + i * (i - 1) / 2;
        for (size_t j = this->first_active(); j < i; j = this->next_active(j)) {
            if (row[j] <= best.value) {
                best.value = row[j];
                best.partner = static_cast<uint32_t>(j);
            }
        }
        return best;
    }

    // merge_slots of the slots, which also resets the retired row.
    std::pair<uint64_t, uint64_t> merge_slots(size_t r, size_t c, uint64_t prototype, T height) {
        const auto sizes = WorkingSlots<T>::merge_slots(r, c, prototype, height);
        row_minima[r] = RowMinimum<T>{};
        return sizes;
    }

    // Keeps row k's cache right after x(c, k) became x in the merge of r
    // into c; true when the cache changed.
    bool update_row_minimum(size_t r, size_t c, size_t k, T x) {
        RowMinimum<T>& m = row_minima[k];
        if (c < k && x <= m.value) {
            m = RowMinimum<T>{x, static_cast<uint32_t>(c)};
            return true;
        }
        if (m.partner != r && m.partner != c) return false;
        return rescan_row_minimum(k);
    }

    // Row k's cache scanned afresh; true when it changed. Kept out of line
    // so that the update pass inlines the common case above.
    [[gnu::noinline]] bool rescan_row_minimum(size_t k) {
        RowMinimum<T>& m = row_minima[k];
        const RowMinimum<T> old = m;
        m = scan_row_minimum(k);
        return m.partner != old.partner || !(m.value == old.value);
    }

    // Rescans row c, the row of the merged cluster (row 0 has no columns).
    void refresh_row(size_t c) {
        if (c > 0) row_minima[c] = scan_row_minimum(c);
    }
};

}  // namespace vesk::hierarchical
