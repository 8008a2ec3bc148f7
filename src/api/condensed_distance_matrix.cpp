/*
 * Computes every pairwise distance of row-major rows into the lower-triangle condensed layout, on
 * the current pool. condensed_distances sizes the vector with condensed_length, then
 * condensed_distances_into fills each triangle row through one of three paths: eight-row cosine
 * batches, four-row lane batches, or metric.compute for whatever rows remain. Once the cancel
 * token is set, work items not yet started are skipped and the run ends in an interrupted error.
 */
#include "api/condensed_distance_matrix.hpp"

#include <algorithm>
#include <cstddef>
#include <new>
#include <optional>

#include "api/cosine_batch.hpp"
#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/lane_batch.hpp"
#include "api/pool.hpp"

namespace vesk {

size_t condensed_length(uint64_t n, size_t element_size) {
    if (n < 2) return 0;
    // Halves the even factor before multiplying, so n(n-1)/2 comes out exact: n=5 gives 5*2=10 and
    // n=6 gives 3*5=15. The next check rejects any count whose bytes would pass PTRDIFF_MAX before
    // a*b can overflow.
    const uint64_t a = n % 2 == 0 ? n / 2 : n, b = n % 2 == 0 ? n - 1 : (n - 1) / 2;
    const uint64_t most = static_cast<uint64_t>(PTRDIFF_MAX) / element_size;
    if (b > most / a) throw std::bad_alloc();
    return static_cast<size_t>(a * b);
}

template <class T>
void condensed_distances_into(const MatrixView<T>& rows, const DistanceMetric<T>& metric, T* values) {
    require(rows.empty() || rows.is_row_major(), "condensed_distances needs row-major rows");
    const size_t n = rows.rows, d = rows.cols;
    if (n < 2) return;
    const T* base = rows.data;
    // Row i of the triangle holds compute(row i, row j) for j < i at
    // i(i-1)/2 + j. Rows 1 + h and n - 1 - h go to the same work item so
    // that every item has about the same amount of work.
    std::optional<CosineBatch<T>> batch;
    if (CosineBatch<T>::handles(metric.kind())) batch.emplace(metric.kind(), base, n, d);
    const std::optional<LaneBatch<T>> lanes = LaneBatch<T>::make(metric.kind(), d);
    auto fill = [&](size_t i) {
        T* dest = values + i * (i - 1) / 2;
        if (batch) {
            T out[8];
            // The last group can reach past i, so only columns below i are copied: i=10 takes all
            // of group 0, then only columns 8 and 9 of group 1.
            for (size_t g = 0; g * 8 < i; ++g) {
                batch->distances(i, g, out);
                for (size_t j = g * 8; j < std::min(i, g * 8 + 8); ++j) dest[j] = out[j - g * 8];
            }
            return;
        }
        std::span<const T> a(base + i * d, d);
        size_t j = 0;
        if (lanes)
            for (; j + 4 <= i; j += 4) {
                const T* rows[4] = {base + j * d, base + (j + 1) * d, base + (j + 2) * d, base + (j + 3) * d};
                lanes->distances(a.data(), rows, dest + j);
            }
        for (; j < i; ++j) dest[j] = metric.compute(a, std::span<const T>(base + j * d, d));
    };
    const size_t pairs = n / 2;  // (rows 1..n-1, rounded up) / 2
    const CancelToken* token = current_cancel_token();  // items not yet started are skipped once set
    current_pool().parallel_for(pairs, [&](size_t begin, size_t end) {
        for (size_t h = begin; h < end && !token->is_set(); ++h) {
            fill(1 + h);
            // For n=5 (pairs=2), h=0 fills rows 1 and 4 and h=1 fills rows 2 and 3. For n=6
            // (pairs=3), h=2 reaches row 3 from both ends, so it is filled only once.
            if (n - 1 - h != 1 + h) fill(n - 1 - h);
        }
    });
    if (token->is_set()) throw ComputeError("interrupted");
}

template <class T>
CondensedDistanceMatrix<T> condensed_distances(const MatrixView<T>& rows, const DistanceMetric<T>& metric) {
    CondensedDistanceMatrix<T> out;
    out.n = rows.rows;
    out.values.resize(condensed_length(out.n, sizeof(T)));
    condensed_distances_into(rows, metric, out.values.data());
    return out;
}

#define VESK_CONDENSED(T)                                                                             \
    template void condensed_distances_into<T>(const MatrixView<T>&, const DistanceMetric<T>&, T*); \
    template CondensedDistanceMatrix<T> condensed_distances<T>(const MatrixView<T>&, const DistanceMetric<T>&);
VESK_CONDENSED(float)
VESK_CONDENSED(double)

}  // namespace vesk
