// The two best of a scan: the two nearest candidates of a search, and the
// two largest centre movements of an update.
#pragma once

#include <cstdint>

namespace vesk {

// Nearest and second-nearest candidate of a search with their distances.
template <class T>
struct TwoBest {
    uint64_t best;
    T best_value;
    uint64_t second;
    T second_value;

    // Strict: an earlier candidate keeps its place on ties; NaN never enters.
    void offer(uint64_t j, T v) {
        if (v < best_value) {
            second = best;
            second_value = best_value;
            best = j;
            best_value = v;
        } else if (v < second_value) {
            second = j;
            second_value = v;
        }
    }
};

// The largest centre movement of an update, the lowest centre index that
// made it, and the largest movement of the other centres (equal to the
// largest on a tie).
template <class T>
struct LargestMoves {
    T max_move = T(0);
    uint64_t max_move_cluster = 0;
    T second_move = T(0);

    // Strict tests: the lower index keeps a tie, a NaN never enters.
    void offer(uint64_t c, T moved) {
        if (moved > max_move) {
            second_move = max_move;
            max_move = moved;
            max_move_cluster = c;
        } else if (moved > second_move) {
            second_move = moved;
        }
    }

    // What the lower bound of a point of cluster a loses.
    T other_than(uint64_t a) const { return a == max_move_cluster ? second_move : max_move; }
};

}  // namespace vesk
