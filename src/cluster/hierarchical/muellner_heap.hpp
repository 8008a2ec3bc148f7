// The candidate heap of Muellner's algorithm and its lazy pop.
#pragma once

#include <cstdint>

#include "cluster/hierarchical/anderberg_matrix.hpp"
#include "cluster/hierarchical/indexed_value.hpp"
#include "cluster/hierarchical/pair_choice.hpp"

namespace vesk::hierarchical {

// Entries (row slot, the row's cached minimum when pushed).
template <class T>
using CandidateHeap = IndexedValueHeap<T>;

// Pushes row i's cached minimum when the row has a partner.
template <class T>
void push_row_candidate(CandidateHeap<T>& heap, const AnderbergMatrix<T>& m, size_t i) {
    if (m.row_minima[i].partner != no_partner) heap.push({i, m.row_minima[i].value});
}

// Pops until an entry is current: its row active, its key the row's cached
// minimum, the row's partner present and active.
template <class T>
MergeCandidate<T> pop_merge_candidate(CandidateHeap<T>& heap, const AnderbergMatrix<T>& m) {
    while (auto e = heap.pop()) {
        const size_t s = e->index;
        if (!m.active(s)) continue;
        const RowMinimum<T>& rm = m.row_minima[s];
        if (!(rm.value == e->value) || rm.partner == no_partner || !m.active(rm.partner)) continue;
        return {e->value, s, rm.partner};
    }
    throw InternalFault("no merge candidate found");
}

}  // namespace vesk::hierarchical
