// What the bound-accelerated variants know about the centres themselves:
// half the distance between every pair of centres (packed at
// center_pair_index), half the distance from each centre to its nearest
// other centre, and for Exponion and Shallot each centre's list of the
// other centres in increasing distance.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "api/matrix.hpp"

namespace vesk {

template <class T>
struct CentreSeparation {
    std::vector<T> half_distances;   // k(k-1)/2, packed; empty when not kept
    std::vector<T> half_separation;  // k; +inf without another centre
    // k rows of k-1 centres, each row kept from one iteration to the next,
    // and beside each entry its half distance from the row's centre (set by
    // sort_center_neighbors), so that the searches walk one row in order.
    std::vector<uint64_t> neighbor_order;
    std::unique_ptr<T[]> neighbor_half;

    // Allocates for k centres. `with_order` fills every row with the other
    // centres in ascending index; without `with_pairs` only the half
    // separations are kept (Hamerly reads nothing else), so the memory
    // stays linear in k.
    CentreSeparation(size_t k, bool with_order, bool with_pairs = true);

    std::span<const uint64_t> neighbors(uint64_t c, size_t k) const {
        return {neighbor_order.data() + c * (k - 1), k - 1};
    }
    std::span<const T> neighbor_halves(uint64_t c, size_t k) const { return {neighbor_half.get() + c * (k - 1), k - 1}; }
};

// How many entries of a neighbour row lie within `radius` (in half
// distances): the row is in ascending order, so the count is the first
// entry beyond it, found by halving, or in a short row by counting without
// a branch; a NaN radius reaches them all.
template <class T>
size_t centres_within(std::span<const T> halves, T radius) {
    if (halves.size() <= 32) {
        size_t within = 0;
        for (const T h : halves) within += !(h > radius);
        return within;
    }
    return static_cast<size_t>(std::upper_bound(halves.begin(), halves.end(), radius) - halves.begin());
}

// Half distances (square root first, then halved) of every pair (i, j < i)
// in that order, and each centre's smallest one (strict: a NaN never enters).
// The pairs are stored only when the separation keeps them.
template <class T>
void compute_center_half_distances(const Matrix<T>& centers, CentreSeparation<T>& s);

// Stable sort of every row by half distance from the row's centre, starting
// from the previous order; equal distances keep their order. Each entry's
// half distance is written beside it. A NaN half
// distance has no place in that order: with rows of two or more entries it
// is an internal fault.
template <class T>
void sort_center_neighbors(size_t k, CentreSeparation<T>& s);

}  // namespace vesk
