// A value keyed by an index, ordered smaller value first and, when the
// values are equal or incomparable (NaN), smaller index first: the order of
// the heaps of the reorder by distance and of Muellner's candidates.
#pragma once

#include <cstdint>

#include "search/candidate_queue.hpp"

namespace vesk::hierarchical {

template <class T>
struct IndexedValue {
    uint64_t index;
    T value;
};

template <class T>
struct IndexedValueBefore {
    bool operator()(const IndexedValue<T>& a, const IndexedValue<T>& b) const {
        if (a.value < b.value) return true;
        if (b.value < a.value) return false;
        return a.index < b.index;
    }
};

template <class T>
using IndexedValueHeap = search::MinQueue<IndexedValue<T>, IndexedValueBefore<T>>;

}  // namespace vesk::hierarchical
