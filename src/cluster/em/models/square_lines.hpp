// The d x d matrices of the full-covariance components, filled, copied and
// walked with tests of the call's cancel token placed by work done. A
// component meets such a matrix for every row it reads or scores; at
// d = 20,000 one matrix is 2 x 10^8 operations, seconds apart with the
// tests of the passes over the rows alone. The loops over such matrices
// test the token about every 8 million entries; on narrow matrices they do
// not test it at all (the passes do), so they cost nothing there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "api/interrupt.hpp"

namespace vesk::em {

inline constexpr size_t entries_between_checks = size_t(1) << 23;

// Counts the entries a loop has done and tests the token once they pass
// entries_between_checks: a loop over the lines of a matrix adds each
// line's entries after it.
class EntryCount {
public:
    void add(size_t entries) {
        done_ += entries;
        if (done_ < entries_between_checks) return;
        done_ = 0;
        throw_if_cancelled();
    }

private:
    size_t done_ = 0;
};

// Values written between two tests when a matrix is filled or copied.
inline constexpr size_t values_between_checks = size_t(1) << 22;

// n zeros, written piece by piece (a first write of 10^8 values takes most
// of a second).
template <class T>
std::vector<T> zeros_with_checks(size_t n) {
    std::vector<T> v;
    v.reserve(n);
    for (size_t lo = 0; lo < n; lo += values_between_checks) {
        throw_if_cancelled();
        v.resize(std::min(n, lo + values_between_checks));
    }
    return v;
}

// A copy of the n values at `src`, piece by piece.
template <class T>
std::vector<T> copy_with_checks(const T* src, size_t n) {
    std::vector<T> v;
    v.reserve(n);
    for (size_t lo = 0; lo < n; lo += values_between_checks) {
        throw_if_cancelled();
        v.insert(v.end(), src + lo, src + std::min(n, lo + values_between_checks));
    }
    return v;
}

template <class T>
std::vector<T> copy_with_checks(const std::vector<T>& src) {
    return copy_with_checks(src.data(), src.size());
}

// Square tiles keep both the lines and the columns of a tile in cache: a
// column walk over a wide matrix misses the cache (and the TLB) on every
// entry.
inline constexpr size_t square_tile = 64;

// f(m[i * d + j], m[j * d + i]) for every pair j < i, tile by tile.
template <class T, class F>
void for_each_mirrored_pair(T* m, size_t d, F&& f) {
    EntryCount count;
    for (size_t i0 = 0; i0 < d; i0 += square_tile) {
        const size_t i1 = std::min(d, i0 + square_tile);
        for (size_t j0 = 0; j0 <= i0; j0 += square_tile) {
            const size_t j1 = std::min(d, j0 + square_tile);
            for (size_t i = i0; i < i1; ++i)
                for (size_t j = j0, end = std::min(j1, i); j < end; ++j) f(m[i * d + j], m[j * d + i]);
        }
        count.add((i1 - i0) * i1);
    }
}

// dst = the transpose of src (both d x d, distinct), tile by tile.
template <class T>
void transposed_copy(const T* src, T* dst, size_t d) {
    EntryCount count;
    for (size_t i0 = 0; i0 < d; i0 += square_tile) {
        const size_t i1 = std::min(d, i0 + square_tile);
        for (size_t j0 = 0; j0 < d; j0 += square_tile) {
            const size_t j1 = std::min(d, j0 + square_tile);
            for (size_t i = i0; i < i1; ++i)
                for (size_t j = j0; j < j1; ++j) dst[j * d + i] = src[i * d + j];
        }
        count.add((i1 - i0) * d);
    }
}

// The lower triangle copied over the upper one.
template <class T>
void mirror_lower_triangle(T* m, size_t d) {
    for_each_mirrored_pair(m, d, [](const T& lower, T& upper) { upper = lower; });
}

// The matrix transposed in place.
template <class T>
void transpose_square(T* m, size_t d) {
    for_each_mirrored_pair(m, d, [](T& a, T& b) { std::swap(a, b); });
}

}  // namespace vesk::em
