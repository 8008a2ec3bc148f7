// A total order on (value, index) pairs of float or double for sorts and
// selections: numbers in increasing order, every NaN after every number,
// equal values (and NaNs among themselves) by increasing index. Plain `<`
// on values is not a strict weak order once a NaN appears, and handing it
// to std::sort or std::nth_element is undefined behaviour.
#pragma once

#include <cmath>
#include <cstddef>

namespace vesk {

// a before b: numbers ascending, NaN last; false for equal values.
template <class T>
inline bool nan_last_less(T a, T b) {
    const bool a_nan = std::isnan(a), b_nan = std::isnan(b);
    if (a_nan || b_nan) return !a_nan && b_nan;
    return a < b;
}

// (value, index) before (value2, index2) in the total order.
template <class T>
inline bool value_index_less(T a, size_t ia, T b, size_t ib) {
    if (nan_last_less(a, b)) return true;
    if (nan_last_less(b, a)) return false;
    return ia < ib;
}

}  // namespace vesk
