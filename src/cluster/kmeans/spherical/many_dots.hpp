// The dot products of one row with every centre, each in the order of
// dot_product: with AVX2, four (float64) or eight (float32) centres share
// every load of the row (eight float64 centres with AVX-512), each
// centre's eight lanes kept in vector registers, so the lanes round exactly
// as one at a time would. Several rows at once also share every load of a
// centre.
#pragma once

#include <cstddef>

#include "api/matrix.hpp"

namespace vesk::spherical {

// out[j] = dot_product(x, centre j) for every centre of `centers`.
template <class T>
void dot_products(const T* x, const Matrix<T>& centers, T* out);

// The same for `count` rows at once (out holds count x k values, row by
// row): four rows share every load of a centre where the registers allow.
template <class T>
void dot_products(const T* const* xs, size_t count, const Matrix<T>& centers, T* out);

}  // namespace vesk::spherical
