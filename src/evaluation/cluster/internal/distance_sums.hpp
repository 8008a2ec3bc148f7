// Sums of Euclidean distances from one point to a run of rows, the kernel
// of the silhouette.
#pragma once

#include <cstddef>

namespace vesk::eval {

// sum + d(x, row 0) + d(x, row 1) + ... over `count` rows of d values laid
// out one after the other, added in row order; every distance is the square
// root of squared_distance_unrolled, bit for bit.
double add_distances(double sum, const double* x, const double* rows, size_t count, size_t d);

}  // namespace vesk::eval
