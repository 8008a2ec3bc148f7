// SLINK (Sibson) and CLINK (Defays): single- and complete-link hierarchies
// in linear memory, points added one at a time in pointer representation,
// every pairwise distance computed once. Heights are the distances as
// given (no square root, nothing squared).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cluster/hierarchical/input.hpp"
#include "cluster/hierarchical/merge_history.hpp"

namespace vesk::hierarchical {

// One SLINK step: point h joins the pointer representation of the points
// before it, m[j] holding its distance to point j (m is scratch after).
template <class T>
void slink_step(size_t h, uint64_t* pi, T* lambda, T* m) {
    for (size_t k = 0; k < h; ++k) {
        const uint64_t p = pi[k];
        if (lambda[k] >= m[k]) {
            if (lambda[k] < m[p]) m[p] = lambda[k];
            lambda[k] = m[k];
            pi[k] = h;
        } else if (m[k] < m[p]) {
            m[p] = m[k];
        }
    }
    for (size_t l = 0; l < h; ++l)
        if (lambda[l] >= lambda[pi[l]]) pi[l] = h;
}

template <class T>
MergeHistory<T> slink(const MatrixInput<T>& input);

template <class T>
MergeHistory<T> clink(const MatrixInput<T>& input);

}  // namespace vesk::hierarchical
