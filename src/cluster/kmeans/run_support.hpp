// Small helpers that the k-means runs of the Lloyd family share (beside
// those of util.hpp): the cancel check of long serial loops and the
// objective measured against the final centres.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/matrix.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk {

// Serial passes over the points test the call's cancel token every so many
// points, so that Ctrl-C stops them within a fraction of a pass.
constexpr size_t cancel_check_points = 256;

inline void check_cancel_at(size_t i) {
    if (i % cancel_check_points == 0) throw_if_interrupted();
}

// Sum, in data order from +0, of every point's squared distance (eight-lane
// order) to the centre of its label.
template <class T>
T assigned_inertia(const MatrixView<T>& rows, const Matrix<T>& centers, std::span<const uint64_t> labels) {
    const size_t d = rows.cols;
    T s = T(0);
    for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] >= centers.rows) throw InternalFault("index out of bounds: label not below k");
        s += sqdist(rows.row(i), centers.row(labels[i]), d);
    }
    return s;
}

}  // namespace vesk
