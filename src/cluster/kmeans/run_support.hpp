// Small helpers that the k-means runs of the Lloyd family share (beside
// those of util.hpp): the cancel check of long serial loops, centres rebuilt
// as the means of their members, and the objective measured against the
// final centres.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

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

// Every centre becomes the mean of its members among the points that `use`
// accepts: their coordinates summed in data order, times the reciprocal of
// their count. A centre without such members becomes the zero vector.
// Returns the member counts.
template <class T, class Use>
std::vector<uint64_t> means_of_members(const MatrixView<T>& rows, std::span<const uint64_t> labels,
                                       Matrix<T>& centers, Use use) {
    const size_t k = centers.rows, d = centers.cols;
    std::vector<uint64_t> counts(k, 0);
    std::fill(centers.values.begin(), centers.values.end(), T(0));
    for (size_t i = 0; i < labels.size(); ++i) {
        if (!use(i)) continue;
        const uint64_t c = labels[i];
        if (c >= k) throw InternalFault("index out of bounds: label not below k");
        counts[c] += 1;
        const T* x = rows.row(i);
        T* centre = centers.row(c);
        for (size_t j = 0; j < d; ++j) centre[j] += x[j];
    }
    for (size_t c = 0; c < k; ++c) {
        if (counts[c] == 0) continue;
        const T r = T(1) / static_cast<T>(counts[c]);
        T* centre = centers.row(c);
        for (size_t j = 0; j < d; ++j) centre[j] *= r;
    }
    return counts;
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
