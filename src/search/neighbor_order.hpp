// Neighbour order: (distance, index) pairs by distance, then by the smaller
// index. Every kNN list, and the range lists of the linear scan and the
// k-d tree, come out in this order.
//
// A NaN distance has no place among numbers, so the order used everywhere
// puts NaN after every number (NaN pairs among themselves by index). This
// keeps it a total order: sorts and heaps never see an inconsistent
// comparison, and on data without NaN it is plain neighbour order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "api/total_order.hpp"

namespace vesk::search {

template <class T>
struct Neighbor {
    T distance;
    uint64_t index;
    friend bool operator==(const Neighbor&, const Neighbor&) = default;
};

template <class T>
using NeighborList = std::vector<Neighbor<T>>;

// -1, 0 or +1 for distances a and b, NaN after every number, NaNs equal.
template <class T>
inline int compare_distance(T a, T b) {
    if (nan_last_less(a, b)) return -1;
    return nan_last_less(b, a) ? 1 : 0;
}

// a strictly before b in neighbour order.
template <class T>
inline bool neighbor_less(const Neighbor<T>& a, const Neighbor<T>& b) {
    const int c = compare_distance(a.distance, b.distance);
    return c != 0 ? c < 0 : a.index < b.index;
}

// -1 (a first), 0 (same pair position) or +1 (b first).
template <class T>
inline int neighbour_order(const Neighbor<T>& a, const Neighbor<T>& b) {
    const int c = compare_distance(a.distance, b.distance);
    if (c != 0) return c;
    return a.index < b.index ? -1 : (b.index < a.index ? 1 : 0);
}

// In-place sorts into neighbour order; the stable one keeps the order of
// pairs that compare equal (only possible with repeated indices).
template <class T>
void sort_neighbours(NeighborList<T>& list) {
    if (list.size() > 1) std::sort(list.begin(), list.end(), neighbor_less<T>);
}

template <class T>
void sort_neighbours_stable(NeighborList<T>& list) {
    if (list.size() > 1) std::stable_sort(list.begin(), list.end(), neighbor_less<T>);
}

// Sorts by distance alone (NaN last), keeping the search order of equal
// distances.
template <class T>
void sort_by_distance_stable(std::span<Neighbor<T>> list) {
    if (list.size() > 1)
        std::stable_sort(list.begin(), list.end(),
                         [](const Neighbor<T>& a, const Neighbor<T>& b) { return compare_distance(a.distance, b.distance) < 0; });
}
template <class T>
void sort_by_distance_stable(NeighborList<T>& list) {
    sort_by_distance_stable(std::span<Neighbor<T>>(list));
}

}  // namespace vesk::search
