// The Elkan forms' loosening of one point's upper bounds, a register of
// centres at a time where the processor has wide registers: the square
// roots of a whole register are correctly rounded, so every value is that
// of loosen_upper.
#pragma once

#include <cstddef>

namespace vesk::spherical {

// row[j] = loosen_upper(cap_at_one(row[j]), p[j]) for j < k, with p[j] the
// capped turn of centre j and q[j] = 1 - p[j] * p[j]: the kernel of the
// instruction set in force for rows of k bounds, for a pass to look up
// once.
template <class T>
using UpperRowKernel = void (*)(T* row, const T* p, const T* q, size_t k);
template <class T>
UpperRowKernel<T> upper_row_kernel(size_t k);

}  // namespace vesk::spherical
