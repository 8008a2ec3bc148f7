// A read-only one-dimensional view with an element stride (negative for a
// reversed view): the label and score vectors of the evaluation measures,
// read in their logical order without a copy.
#pragma once

#include <cstddef>

namespace vesk {

template <class T>
struct Strided {
    const T* data = nullptr;
    ptrdiff_t stride = 1;  // in elements
    size_t size = 0;

    T operator[](size_t i) const { return data[static_cast<ptrdiff_t>(i) * stride]; }
};

}  // namespace vesk
