// How the set linkages read a point distance d(a, b): from a condensed
// matrix (0 for a point with itself, nothing read) or through a distance
// kernel on two data rows (also for a point with itself). Both carry the
// squared flag that the Ward-type linkages and the heights consult.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "cluster/hierarchical/input.hpp"

namespace vesk::hierarchical {

template <class T>
struct CondensedAccess {
    const T* values;
    bool squared;

    T operator()(uint32_t a, uint32_t b) const {
        if (a == b) return T(0);
        const size_t hi = a < b ? b : a, lo = a < b ? a : b;
        return values[hi * (hi - 1) / 2 + lo];
    }
};

// Kernel(row a, row b, d) is the metric's compute on two rows.
template <class T, class Kernel>
struct RowsAccess {
    const T* base;
    ptrdiff_t row_stride;
    size_t dim;
    bool squared;
    Kernel kernel;

    T operator()(uint32_t a, uint32_t b) const {
        return kernel(base + static_cast<ptrdiff_t>(a) * row_stride, base + static_cast<ptrdiff_t>(b) * row_stride, dim);
    }
};

// f(access) for the input: the condensed values, or the rows with the
// metric's kernel inlined for the common metrics.
template <class T, class F>
decltype(auto) with_set_access(const MatrixInput<T>& input, F&& f) {
    if (auto* const* m = std::get_if<CondensedDistanceMatrix<T>*>(&input))
        return f(CondensedAccess<T>{(*m)->values.data(), (*m)->squared});
    const RawInput<T>& raw = std::get<RawInput<T>>(input);
    const MatrixView<T>& view = raw.data.view();
    return with_distance_kernel(*raw.metric, [&](auto kernel) {
        return f(RowsAccess<T, decltype(kernel)>{view.data, view.row_stride, view.cols, raw.squared(), kernel});
    });
}

}  // namespace vesk::hierarchical
