/*
 * Builds full n x n distance matrices for row-major rows and copies square views into the same
 * layout. square_distances sizes the buffer through square_length and then calls
 * square_distances_into. That function fills tiles on or above the diagonal in parallel on the
 * current pool and mirrors each value below it. It computes through a CosineBatch when one handles
 * the metric, else through a four-row LaneBatch when one exists, else pair by pair. Cancellation
 * is checked per tile and reported only after the loop has ended.
 */
#include "api/square_distance_matrix.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "api/cosine_batch.hpp"
#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/lane_batch.hpp"
#include "api/pool.hpp"

namespace vesk {

size_t square_length(size_t n, size_t element_size) {
    // No array can hold more than PTRDIFF_MAX bytes (NumPy's limit too).
    const size_t most = static_cast<size_t>(PTRDIFF_MAX) / element_size;
    // Checking n > most / n instead of multiplying keeps n * n from wrapping around. For float,
    // most is PTRDIFF_MAX / 4, and any n whose square passes that bound throws before anything is
    // resized.
    if (n != 0 && n > most / n) throw std::bad_alloc();
    return n * n;
}

template <class T>
void square_distances_into(const MatrixView<T>& rows, const DistanceMetric<T>& metric, T* values) {
    require(rows.empty() || rows.is_row_major(), "square_distances needs row-major rows");
    const size_t n = rows.rows, d = rows.cols;
    // An empty input writes nothing and never reads the cancel token.
    if (n == 0) return;
    const T* base = rows.data;
    // Each unordered pair is computed once as compute(row i, row c), i <= c,
    // and stored at (i, c) and (c, i). The work is cut into tiles of
    // tile x tile pairs on or above the diagonal, so that the mirrored
    // stores of a tile fill whole cache lines of the rows below.
    constexpr size_t tile = 64;  // a multiple of the cosine batch's 8
    // Example: n = 130 gives 3 blocks and 3 * 4 / 2 = 6 tiles: (0,0), (0,64), (0,128), (64,64),
    // (64,128) and (128,128).
    const size_t blocks = (n + tile - 1) / tile;
    std::vector<std::pair<size_t, size_t>> tiles;
    tiles.reserve(blocks * (blocks + 1) / 2);
    for (size_t bi = 0; bi < blocks; ++bi)
        for (size_t bc = bi; bc < blocks; ++bc) tiles.emplace_back(bi * tile, bc * tile);

    // Tiles not yet started are skipped once the call is cancelled.
    const CancelToken* token = current_cancel_token();
    auto store = [&](size_t i, size_t c, T v) {
        // On the diagonal i == c, so both stores hit the same cell with the same value.
        values[i * n + c] = v;
        values[c * n + i] = v;
    };
    if (CosineBatch<T>::handles(metric.kind())) {
        const CosineBatch<T> batch(metric.kind(), base, n, d);
        current_pool().parallel_for(tiles.size(), [&](size_t begin, size_t end) {
            T out[8];
            for (size_t t = begin; t < end && !token->is_set(); ++t) {
                const auto [i0, c0] = tiles[t];
                const size_t i1 = std::min(n, i0 + tile), c1 = std::min(n, c0 + tile);
                for (size_t i = i0; i < i1; ++i)
                    for (size_t g = std::max(i, c0) / 8; g * 8 < c1; ++g) {
                        batch.distances(i, g, out);
                        for (size_t c = std::max(i, g * 8); c < std::min(c1, g * 8 + 8); ++c) store(i, c, out[c - g * 8]);
                    }
            }
        });
        // Thrown only after parallel_for has returned, so no body is still writing into values;
        // only tiles finished before cancellation hold results.
        if (token->is_set()) throw ComputeError("interrupted");
        return;
    }
    const std::optional<LaneBatch<T>> lanes = LaneBatch<T>::make(metric.kind(), d);
    current_pool().parallel_for(tiles.size(), [&](size_t begin, size_t end) {
        for (size_t t = begin; t < end && !token->is_set(); ++t) {
            const auto [i0, c0] = tiles[t];
            const size_t i1 = std::min(n, i0 + tile), c1 = std::min(n, c0 + tile);
            for (size_t i = i0; i < i1; ++i) {
                std::span<const T> a(base + i * d, d);
                size_t c = std::max(i, c0);
                if (lanes)
                    for (; c + 4 <= c1; c += 4) {
                        const T* rows[4] = {base + c * d, base + (c + 1) * d, base + (c + 2) * d, base + (c + 3) * d};
                        T out[4];
                        lanes->distances(a.data(), rows, out);
                        for (size_t q = 0; q < 4; ++q) store(i, c + q, out[q]);
                    }
                for (; c < c1; ++c) store(i, c, metric.compute(a, std::span<const T>(base + c * d, d)));
            }
        }
    });
    if (token->is_set()) throw ComputeError("interrupted");
}

template <class T>
SquareDistanceMatrix<T> square_distances(const MatrixView<T>& rows, const DistanceMetric<T>& metric) {
    SquareDistanceMatrix<T> out;
    out.n = rows.rows;
    out.values.resize(square_length(out.n, sizeof(T)));
    square_distances_into(rows, metric, out.values.data());
    return out;
}

template <class T>
SquareDistanceMatrix<T> square_distances_from(const MatrixView<T>& matrix) {
    require(matrix.rows == matrix.cols, "square distance matrix: rows and columns differ");
    SquareDistanceMatrix<T> out;
    out.n = matrix.rows;
    out.values.resize(square_length(out.n, sizeof(T)));
    for (size_t i = 0; i < out.n; ++i)
        for (size_t j = 0; j < out.n; ++j) out.values[i * out.n + j] = matrix(i, j);
    return out;
}

#define VESK_SQUARE(T)                                                                                   \
    template void square_distances_into<T>(const MatrixView<T>&, const DistanceMetric<T>&, T*);         \
    template SquareDistanceMatrix<T> square_distances<T>(const MatrixView<T>&, const DistanceMetric<T>&); \
    template SquareDistanceMatrix<T> square_distances_from<T>(const MatrixView<T>&);
// Only float and double are instantiated, so other element types do not link.
VESK_SQUARE(float)
VESK_SQUARE(double)

}  // namespace vesk
