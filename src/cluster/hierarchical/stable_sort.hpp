// A stable in-place sort for the short and long sequences of the spanning
// tree builders: insertion sort up to 20 records, beyond that runs of 20
// sorted by insertion and merged bottom-up. `before` must be a strict weak
// order (the callers rank NaN after every number).
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace vesk::hierarchical {

template <class V, class Before>
void insertion_sort_by(V* first, V* last, Before before) {
    for (V* i = first + (first != last); i < last; ++i) {
        V x = std::move(*i);
        V* j = i;
        for (; j > first && before(x, *(j - 1)); --j) *j = std::move(*(j - 1));
        *j = std::move(x);
    }
}

template <class V, class Before>
void stable_sort_by(std::vector<V>& v, Before before) {
    constexpr size_t run = 20;
    const size_t n = v.size();
    for (size_t s = 0; s < n; s += run) insertion_sort_by(v.data() + s, v.data() + std::min(n, s + run), before);
    if (n <= run) return;
    std::vector<V> buffer(n);
    V* from = v.data();
    V* to = buffer.data();
    for (size_t width = run; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
            size_t i = lo, j = mid, k = lo;
            // The right run moves first only when strictly before: stable.
            while (i < mid && j < hi) to[k++] = before(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != v.data()) std::copy(from, from + n, v.data());
}

}  // namespace vesk::hierarchical
