// The length of a list of pair distances, checked against what a vector
// can hold, so that too large an input ends in MemoryError rather than a
// wrapped size.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace vesk::eval {

// m (m - 1) / 2, or std::bad_alloc when a vector of that many doubles
// cannot exist.
inline size_t pair_count_or_throw(size_t m) {
    size_t pairs = 0;
    if (m >= 2) {
        // m (m - 1) is even, so halve the even factor first.
        const size_t a = (m % 2 == 0) ? m / 2 : m, b = (m % 2 == 0) ? m - 1 : (m - 1) / 2;
        if (__builtin_mul_overflow(a, b, &pairs)) throw std::bad_alloc();
    }
    if (pairs > std::vector<double>().max_size()) throw std::bad_alloc();
    return pairs;
}

}  // namespace vesk::eval
