// How AGNES and Anderberg's algorithm choose the next pair to merge, for
// the matrix and the set-linkage drivers alike.
#pragma once

#include <cstddef>
#include <limits>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "cluster/hierarchical/anderberg_matrix.hpp"
#include "cluster/hierarchical/slots.hpp"

namespace vesk::hierarchical {

template <class T>
struct MergeCandidate {
    T value;
    size_t larger;
    size_t smaller;
};

// AGNES: the least working value over all active pairs, scanned row by
// row and column by column; the first minimum wins, NaN and +inf are never
// taken.
template <class T>
MergeCandidate<T> least_active_pair(const WorkingSlots<T>& s) {
    MergeCandidate<T> best{std::numeric_limits<T>::infinity(), 0, 0};
    bool found = false;
    // One scan of a large matrix takes long: a cancel check every few
    // milliseconds of it.
    size_t scanned = 0;
    for (size_t i = s.first_active(); i != s.end(); i = s.next_active(i)) {
        scanned += i;
        if (scanned > (size_t(1) << 22)) {
            throw_if_interrupted();
            scanned = 0;
        }
        const T* row = s.values.data() + i * (i - 1) / 2;
        for (size_t j = s.first_active(); j < i; j = s.next_active(j)) {
            if (row[j] < best.value) {
                best = {row[j], i, j};
                found = true;
            }
        }
    }
    require(found, "no merge candidate found");
    return best;
}

// Anderberg: the least cached row minimum over the rows that have a
// partner; ties go to the highest row.
template <class T>
MergeCandidate<T> least_row_minimum(const AnderbergMatrix<T>& m) {
    T best = std::numeric_limits<T>::infinity();
    size_t r = 0;
    bool found = false;
    for (size_t i = m.first_active(); i != m.end(); i = m.next_active(i)) {
        const RowMinimum<T>& rm = m.row_minima[i];
        if (rm.partner != no_partner && rm.value <= best) {
            best = rm.value;
            r = i;
            found = true;
        }
    }
    require(found && m.active_end >= 2, "no merge candidate found");
    return {best, r, m.row_minima[r].partner};
}

}  // namespace vesk::hierarchical
