// Placing the initial centres of a k-means run from a resolved InitMethod:
// k distinct random rows, the first k rows, the user's fixed centres, or
// seeding weighted by the squared distance to the nearest chosen centre
// ("kmeans++") or by that distance itself ("kgeometric++").
//
// `centers` is the caller's zero-filled k x d array (d = data.cols). Every
// failure is an InternalFault, except a weighted draw that cannot choose a
// row (fewer distinct points than k, NaN or infinite data), which is a
// ComputeError saying why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "api/csr.hpp"
#include "api/matrix.hpp"
#include "cluster/kmeans/init/init_method.hpp"

namespace vesk {

template <class T>
void init_centers(InitMethod<T>& method, const MatrixView<T>& data, Matrix<T>& centers, size_t k);

// The "random" method on its own: centre row t = data row idx[t] for the
// sampled distinct rows idx.
template <class T>
void init_random_rows(Pcg32& rng, const MatrixView<T>& data, Matrix<T>& centers, size_t k);

// The same two over a CSR matrix (d = ncols). A chosen row is written as
// zeros with its stored entries scattered over them, a repeated column
// keeping its last value; the weighted methods work on a dense copy of the
// whole matrix (std::bad_alloc when it cannot be made).
template <class T>
void init_centers(InitMethod<T>& method, const CsrMatrix<T>& data, Matrix<T>& centers, size_t k);
template <class T>
void init_random_rows(Pcg32& rng, const CsrMatrix<T>& data, Matrix<T>& centers, size_t k);

// The weighted seedings that also record each point's nearest centre:
// labels[i] is the lowest-numbered centre at the smallest squared distance
// distances[i]. The caller passes distances = +inf and labels = 0.
template <class T>
void init_centers_with_assignment(InitMethod<T>& method, const MatrixView<T>& data, Matrix<T>& centers, size_t k,
                                  std::span<T> distances, std::span<uint64_t> labels);

// The same recording the nearest and the second-nearest centre: nearest[i]
// = (first, second) squared distances. The caller passes (+inf, +inf) and
// labels 0.
template <class T>
void init_centers_with_two_nearest(InitMethod<T>& method, const MatrixView<T>& data, Matrix<T>& centers, size_t k,
                                   std::span<std::pair<T, T>> nearest, std::span<uint64_t> labels,
                                   std::span<uint64_t> second_labels);

}  // namespace vesk
