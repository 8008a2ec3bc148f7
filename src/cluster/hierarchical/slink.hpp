// SLINK (Sibson) and CLINK (Defays): single- and complete-link hierarchies
// in linear memory, points added one at a time in pointer representation,
// every pairwise distance computed once. Heights are the distances as
// given (no square root, nothing squared).
#pragma once

#include <cstddef>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "cluster/hierarchical/input.hpp"
#include "cluster/hierarchical/merge_history.hpp"

namespace vesk::hierarchical {

// The last pass of a SLINK step: pi[l] = h wherever lambda[l] >= lambda[pi[l]],
// for l < h; eight points at a time where the processor can gather.
template <class T>
void relink_to_newest(size_t h, uint64_t* pi, const T* lambda);

// c ? a : b through bit masks, so that the compiler keeps it free of
// branches.
template <class T>
inline T pick(bool c, T a, T b) {
    using U = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    const U mask = U(0) - U(c);
    return std::bit_cast<T>((std::bit_cast<U>(a) & mask) | (std::bit_cast<U>(b) & ~mask));
}

// One SLINK step: point h joins the pointer representation of the points
// before it, m[j] holding its distance to point j (m is scratch after).
// Written without branches: which side wins is data-dependent and would
// be mispredicted about half of the time. Every comparison is the plain
// one, false on NaN, which keeps the old value.
template <class T>
void slink_step(size_t h, uint64_t* pi, T* lambda, T* m) {
    for (size_t k = 0; k < h; ++k) {
        const uint64_t p = pi[k];
        const T l = lambda[k], mk = m[k], mp = m[p];
        const bool joins = l >= mk;
        // m[p] takes lambda[k] when k joins h, m[k] otherwise, if smaller.
        const T offer = pick(joins, l, mk);
        lambda[k] = pick(joins, mk, l);
        pi[k] = pick<uint64_t>(joins, h, p);
        m[p] = offer < mp ? offer : mp;
    }
    relink_to_newest(h, pi, lambda);
}

template <class T>
MergeHistory<T> slink(const MatrixInput<T>& input);

template <class T>
MergeHistory<T> clink(const MatrixInput<T>& input);

}  // namespace vesk::hierarchical
