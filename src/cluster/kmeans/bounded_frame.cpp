/*
 * Folds per-chunk results into the frame's running sums and counts, then moves the centres.
 * merge_totals takes the first assignment's chunk totals; merge_deltas takes a pass's chunk deltas
 * and also tallies changed labels and computed distances. update_centers then turns those sums
 * into new centres and records each centre's movement and the largest ones.
 */
#include "cluster/kmeans/bounded_frame.hpp"

namespace vesk {

template <class T>
void merge_totals(const std::vector<ChunkTotals<T>>& chunks, Frame<T>& f) {
    for (const ChunkTotals<T>& t : chunks) add_chunk_sums<T>(f.sums, f.counts, t.sums, t.counts);
}

template <class T>
uint64_t merge_deltas(const std::vector<ChunkDeltas<T>>& chunks, Frame<T>& f) {
    uint64_t changed = 0;
    // Chunks are added in the vector's order, which fixes the summation order.
    for (const ChunkDeltas<T>& delta : chunks) {
        add_chunk_sums<T>(f.sums, f.counts, delta.sums, delta.counts);
        changed += delta.changed;
        f.distances += delta.distances;
    }
    return changed;
}

template <class T>
T update_centers(Frame<T>& f, bool shift_test) {
    CentreMoves<T>& m = f.moves;
    // Reset so only this update's movements are offered.
    m.largest = LargestMoves<T>{};
    T shift2 = T(0);
    for (size_t c = 0; c < f.k; ++c) {
        if (f.counts[c] == 0) {
            m.movement[c] = T(0);  // an empty cluster keeps its centre
            continue;
        }
        mean_from_sums(f.sums, c, f.counts[c], std::span<T>(f.buffer));
        const std::span<T> centre = matrix_row_mut(f.centers, c);
        // Measured before the copy below overwrites the old centre.
        const T moved = std::sqrt(sqdist(f.buffer.data(), centre.data(), f.d));
        m.movement[c] = moved;
        // Squares accumulate, so movements 3 and 4 return a shift of 5.
        if (shift_test) shift2 += moved * moved;
        std::copy(f.buffer.begin(), f.buffer.end(), centre.begin());
        m.largest.offer(c, moved);
    }
    return std::sqrt(shift2);
}

#define VESK_BOUNDED_FRAME(T)                                                          \
    template void merge_totals<T>(const std::vector<ChunkTotals<T>>&, Frame<T>&);      \
    template uint64_t merge_deltas<T>(const std::vector<ChunkDeltas<T>>&, Frame<T>&);  \
    template T update_centers<T>(Frame<T>&, bool);
VESK_BOUNDED_FRAME(float)
VESK_BOUNDED_FRAME(double)

}  // namespace vesk
