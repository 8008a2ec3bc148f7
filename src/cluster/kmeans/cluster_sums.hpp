// The bookkeeping of cluster members that k-means runs share: means from
// coordinate sums, centres rebuilt as the means of their members, the merge
// of per-chunk counts and sums, the relabelling of points with their
// cluster sizes, and the points grouped by cluster.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "api/errors.hpp"
#include "api/matrix.hpp"
#include "cluster/kmeans/util.hpp"

namespace vesk {

// out = row c of sums times 1 / count (count >= 1): a cluster's mean from
// the coordinate sums of its members.
template <class T>
void mean_from_sums(const Matrix<T>& sums, size_t c, uint64_t count, std::span<T> out) {
    const T r = T(1) / static_cast<T>(count);
    const std::span<const T> sum = matrix_row(sums, c);
    for (size_t j = 0; j < out.size(); ++j) out[j] = sum[j] * r;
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

// Adds one chunk's k counts and k x d coordinate sums (row-major) to the
// running counts and sums.
template <class T>
void add_chunk_sums(Matrix<T>& sums, std::span<uint64_t> counts, std::span<const T> chunk_sums,
                    std::span<const uint64_t> chunk_counts) {
    const size_t d = sums.cols;
    for (size_t c = 0; c < sums.rows; ++c) {
        counts[c] += chunk_counts[c];
        const std::span<T> row = matrix_row_mut(sums, c);
        for (size_t j = 0; j < d; ++j) row[j] += chunk_sums[c * d + j];
    }
}

// Gives every point whose chosen centre differs from its label that centre,
// keeping the cluster sizes in step; returns the number of changed labels.
inline uint64_t apply_choices(std::span<const uint64_t> chosen, std::vector<uint64_t>& labels,
                              std::vector<uint64_t>& counts) {
    uint64_t changed = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (chosen[i] == labels[i]) continue;
        counts[labels[i]] -= 1;
        counts[chosen[i]] += 1;
        labels[i] = chosen[i];
        changed += 1;
    }
    return changed;
}

// Point indices grouped by label, each group in point order: the members of
// cluster c are order[start[c] .. start[c + 1]).
struct Members {
    std::vector<size_t> start;
    std::vector<size_t> order;

    Members(std::span<const uint64_t> labels, size_t k) : start(k + 1, 0), order(labels.size()) {
        for (uint64_t c : labels) {
            if (c >= k) throw InternalFault("index out of bounds: label not below k");
            start[c + 1] += 1;
        }
        for (size_t c = 0; c < k; ++c) start[c + 1] += start[c];
        std::vector<size_t> next(start.begin(), start.end() - 1);
        for (size_t i = 0; i < labels.size(); ++i) order[next[labels[i]]++] = i;
    }
    std::span<const size_t> of(size_t c) const { return {order.data() + start[c], start[c + 1] - start[c]}; }
};

}  // namespace vesk
