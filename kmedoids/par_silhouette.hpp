// The silhouette score on the pool the call runs in: every object's value
// is computed as in silhouette.hpp into its own slot, and the slots are
// added in object order, so the score equals the serial one exactly for
// every pool size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "api/pool.hpp"
#include "kmedoids/silhouette.hpp"

namespace vesk::kmedoids {

template <class M>
double par_silhouette(const M& mat, std::span<const uint64_t> assi) {
    require_assignment_fits(mat, assi.size());
    const size_t n = assi.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    const DenseClusters clusters = dense_clusters(assi);
    if (clusters.sizes.size() == 1) return 0.0;
    std::vector<double> values(n);
    // Blocks of rows, with a signal check between blocks on the calling thread.
    const size_t block = std::max<size_t>(64, (size_t{1} << 24) / n) * current_pool().threads();
    for (size_t start = 0; start < n; start += block) {
        throw_if_interrupted();
        const size_t end = std::min(n, start + block);
        current_pool().parallel_for(end - start, [&](size_t begin, size_t stop) {
            std::vector<double> sums(clusters.sizes.size());
            for (size_t i = start + begin; i < start + stop; ++i) values[i] = row_silhouette(mat, clusters, i, sums);
        });
    }
    double total = 0.0;
    for (double s : values) total += s;
    return total / static_cast<double>(n);
}

}  // namespace vesk::kmedoids
