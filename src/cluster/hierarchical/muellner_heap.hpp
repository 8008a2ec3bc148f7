// The candidate heaps of Muellner's algorithm: the row minima, smallest key
// first, ties by the lower row. The lazy heap keeps every key a row ever
// had and drops the ones that no longer describe their row when they
// surface; the row heap holds one key per row and moves it in place, so
// that it never grows beyond the rows. Row minima are never NaN, so both
// surface the same row at every step.
#pragma once

#include <cstdint>
#include <vector>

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

// A binary heap of rows keyed by their cached minimum, each row at most
// once, with its place kept so that a changed minimum moves in place.
template <class T>
class RowHeap {
public:
    explicit RowHeap(const AnderbergMatrix<T>& m) : m_(m), place_(m.row_minima.size(), absent) {
        heap_.reserve(m.row_minima.size());
    }

    // Row i with its current minimum, or out of the heap when it has no
    // partner (or is retired).
    void refresh(size_t i) {
        const bool wanted = m_.active(i) && m_.row_minima[i].partner != no_partner;
        const uint32_t at = place_[i];
        if (!wanted) {
            if (at != absent) erase(at);
            return;
        }
        if (at == absent) {
            place_[i] = static_cast<uint32_t>(heap_.size());
            heap_.push_back(static_cast<uint32_t>(i));
            up(heap_.size() - 1);
            return;
        }
        up(at);
        down(place_[i]);
    }

    // The row with the smallest minimum (the lower row on a tie) and its pair.
    MergeCandidate<T> top() const {
        require(!heap_.empty(), "no merge candidate found");
        const size_t s = heap_[0];
        const RowMinimum<T>& rm = m_.row_minima[s];
        return {rm.value, s, rm.partner};
    }

private:
    static constexpr uint32_t absent = 0xFFFFFFFFu;

    bool before(uint32_t a, uint32_t b) const {
        const T x = m_.row_minima[a].value, y = m_.row_minima[b].value;
        if (x < y) return true;
        if (y < x) return false;
        return a < b;
    }
    void put(size_t at, uint32_t row) {
        heap_[at] = row;
        place_[row] = static_cast<uint32_t>(at);
    }
    void up(size_t at) {
        const uint32_t row = heap_[at];
        while (at > 0) {
            const size_t parent = (at - 1) / 2;
            if (!before(row, heap_[parent])) break;
            put(at, heap_[parent]);
            at = parent;
        }
        put(at, row);
    }
    void down(size_t at) {
        const uint32_t row = heap_[at];
        const size_t size = heap_.size();
        for (;;) {
            size_t child = 2 * at + 1;
            if (child >= size) break;
            if (child + 1 < size && before(heap_[child + 1], heap_[child])) ++child;
            if (!before(heap_[child], row)) break;
            put(at, heap_[child]);
            at = child;
        }
        put(at, row);
    }
    void erase(uint32_t at) {
        const uint32_t row = heap_[at];
        const uint32_t last = heap_.back();
        heap_.pop_back();
        place_[row] = absent;
        if (at == heap_.size()) return;
        put(at, last);
        up(at);
        down(place_[last]);
    }

    const AnderbergMatrix<T>& m_;
    std::vector<uint32_t> heap_;
    std::vector<uint32_t> place_;
};

}  // namespace vesk::hierarchical
