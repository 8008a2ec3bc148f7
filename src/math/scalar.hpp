// Forms of the bulk squared-distance kernels for fewer than four
// coordinates: no lanes, no packing, no scratch.
#pragma once

#include <cstddef>

#include "api/matrix.hpp"
#include "math/kernels.hpp"

namespace vesk::math {

// Standard layout of a whole view: a dimension is 0, or else its rows are
// adjacent runs of `cols` values one after the other.
template <class T>
inline bool is_standard_layout(const MatrixView<T>& X) {
    if (X.rows == 0 || X.cols == 0) return true;
    return (X.cols == 1 || X.col_stride == 1) && (X.rows == 1 || X.row_stride == static_cast<ptrdiff_t>(X.cols));
}

// The n x k matrix for d in 0..3: the coordinate-order sum from `start`
// (the entry point passes -0 when both whole views are in standard layout
// and +0 otherwise; it shows only for d = 0).
template <class T>
void point_center_sq_distances_scalar(const MatrixView<T>& P, const MatrixView<T>& C, size_t d, T* out, T start);

}  // namespace vesk::math
