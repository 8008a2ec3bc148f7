// The similarity of the angle-based detectors: (gamma <x, y> + coef0) to the
// integer power degree, the dot product over the shorter of the two rows and
// accumulated in the element type.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace vesk::outlier {

template <class T>
struct AbodKernel {
    uint8_t degree = 2;
    T gamma = 1;
    T coef0 = 0;

    T operator()(std::span<const T> x, std::span<const T> y) const {
        const size_t m = std::min(x.size(), y.size());
        T dot = 0;
        for (size_t j = 0; j < m; ++j) dot += x[j] * y[j];
        const T b = gamma * dot + coef0;
        T v = b;
        for (uint8_t p = 1; p < degree; ++p) v *= b;
        return v;
    }
};

}  // namespace vesk::outlier
