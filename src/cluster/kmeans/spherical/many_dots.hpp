// The similarities of rows with every centre, over the centres packed one
// register of centres per block (pack_centres): the blocks of the
// euclidean nearest-centre search with products for squared differences,
// each value in the order of dot_product (eight lanes from eight
// coordinates on, +0 start from four, -0 start below four).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cluster/kmeans/nearest_centre.hpp"

namespace vesk::spherical {

// out[j] = dot_product(x, centre j) for every centre.
template <class T>
void centre_similarities(const PackedCentres<T>& centres, const T* x, T* out);

// For the `count` rows at rows + p * stride: the centre a Lloyd pass
// chooses and its similarity. The largest similarity wins; on a tie the
// current centre (current[p], or none when `current` is null), else the
// lowest index. A NaN similarity never wins; one to centre 0 keeps
// centre 0. k must be at least 1 and every current label below k.
template <class T>
void most_similar(const PackedCentres<T>& centres, const T* rows, ptrdiff_t stride, size_t count,
                  const uint64_t* current, uint64_t* choice, T* best);

// most_similar's choice from one row's similarities to the k centres, in
// index order (`current` SIZE_MAX for none): the centre, its similarity
// in `best`.
template <class T>
inline size_t most_similar_of(const T* sims, size_t k, size_t current, T& best) {
    T v = sims[0];
    size_t b = 0;
    for (size_t j = 1; j < k; ++j)
        if (sims[j] > v || (j == current && sims[j] == v)) {
            v = sims[j];
            b = j;
        }
    best = v;
    return b;
}

}  // namespace vesk::spherical
