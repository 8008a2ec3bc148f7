// The dense core distances of the dense builders over packed rows: the
// same values as dense_core_distances (the min_points-th smallest distance
// of each point to all points, NaN counted largest, +inf where fewer than
// min_points are numbers, Euclidean selected on the squares and rooted
// once), with the distances of a point computed eight at a time and only
// the few that beat the current bound inserted.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "api/total_order.hpp"
#include "cluster/hdbscan/hdbscan_common.hpp"
#include "cluster/hierarchical/input.hpp"
#include "cluster/hierarchical/packed_rows.hpp"

namespace vesk::hdbscan {

// Nothing when the metric has no packed kernel.
template <class T>
std::optional<std::vector<T>> packed_core_distances(const hierarchical::RawInput<T>& input,
                                                    const hierarchical::PackedRows<T>& rows, uint64_t min_points) {
    using namespace hierarchical;
    std::optional<PackedKernel> kernel = packed_kernel(input.metric->kind());
    if (!kernel) return std::nullopt;
    const bool root = kernel->root;
    kernel->root = false;
    const PackedDistances<T> distances = packed_distances<T>(*kernel);
    const size_t n = input.n();
    std::vector<T> core(n, std::numeric_limits<T>::infinity());
    if (min_points > n) return core;
    const size_t k = min_points - 1;
    constexpr size_t points_per_block = 16;
    const size_t blocks = (n + points_per_block - 1) / points_per_block;
    parallel_for_each(blocks, [&](size_t b) {
        throw_if_cancelled();
        // Every entry is written before it is read: no zero fill per block.
        const std::unique_ptr<T[]> row = std::make_unique_for_overwrite<T[]>(n);
        // The k + 1 smallest so far in ascending order, NaN last; they
        // start as NaN, which every value but NaN displaces.
        std::vector<T> smallest(k + 1);
        for (size_t p = b * points_per_block; p < std::min(n, (b + 1) * points_per_block); ++p) {
            packed_range(distances, rows, input.data.row_slice(p).data(), 0, n, row.get());
            std::fill(smallest.begin(), smallest.end(), std::numeric_limits<T>::quiet_NaN());
            T top = smallest[k];
            auto offer = [&](T v) {
                if (!nan_last_less(v, top)) return;
                size_t at = k;
                while (at > 0 && nan_last_less(v, smallest[at - 1])) {
                    smallest[at] = smallest[at - 1];
                    --at;
                }
                smallest[at] = v;
                top = smallest[k];
            };
            size_t i = 0;
            // Runs of eight that hold nothing below a bound that is a
            // number are passed over with one test.
            for (; i + 8 <= n; i += 8) {
                if (top == top) {
                    bool any = false;
                    for (size_t j = 0; j < 8; ++j) any |= row[i + j] < top;
                    if (!any) continue;
                }
                for (size_t j = 0; j < 8; ++j) offer(row[i + j]);
            }
            for (; i < n; ++i) offer(row[i]);
            core[p] = core_distance_from(root ? std::sqrt(top) : top);
        }
    });
    throw_if_interrupted();
    return core;
}

// The core distances of the dense builders: over the packed rows where the
// metric has a packed kernel (`rows` given), else by the plain dense pass.
template <class T>
std::vector<T> core_distances(const hierarchical::RawInput<T>& input, const hierarchical::PackedRows<T>* rows,
                              uint64_t min_points) {
    if (rows)
        if (std::optional<std::vector<T>> core = packed_core_distances(input, *rows, min_points)) return std::move(*core);
    return dense_core_distances(input, min_points);
}

}  // namespace vesk::hdbscan
