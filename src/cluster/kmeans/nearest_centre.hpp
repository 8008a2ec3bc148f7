// Nearest-centre search for many points against one set of centres, the
// inner loop of the Lloyd-type iterations.
//
// The centres are packed in blocks of one vector register's width, and
// every point is compared with whole blocks at once: lane l of each of the
// eight lane sums holds the terms l, l+8, ... of one centre's distance, so
// each centre's squared distance is summed in exactly the eight-lane order
// of the scalar kernel (lanes from +0, combined left to right, then the
// remaining coordinates one by one) and has the same value bit for bit,
// whatever the register width the processor offers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/matrix.hpp"

namespace vesk {

template <class T>
struct PackedCentres {
    size_t k = 0;
    size_t d = 0;
    size_t width = 0;       // centres per block: one register of the search's instruction set
    std::vector<T> values;  // block b, coordinate j, centre c at (b * d + j) * width + c
};

template <class T>
PackedCentres<T> pack_centres(const Matrix<T>& centers);

// For the `count` contiguous rows starting at `rows` (d values each): the
// lowest-numbered centre at the smallest squared distance (a NaN distance
// never wins; a NaN distance to centre 0 keeps centre 0) and that distance.
// k must be at least 1.
template <class T>
void nearest_centres(const PackedCentres<T>& centres, const T* rows, size_t count, uint64_t* label, T* distance);

}  // namespace vesk
