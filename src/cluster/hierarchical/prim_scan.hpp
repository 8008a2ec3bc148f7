// The inner pass of Prim's algorithm over one contiguous run of distances:
// keys lowered where the run is smaller (noting the point that lowered
// them), the smallest key, and whether some distance equalled its key or
// was NaN. Keys of points in the tree are NaN and stay so.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::hierarchical {

// One point j outside the tree at distance x from v: key lowered to x when
// x is smaller (from = v), `smallest` lowered to the key, `met` set when x
// equals the key or is NaN.
template <class T>
inline void prim_take(T x, T& key, uint32_t& from, uint32_t v, T& smallest, bool& met) {
    met |= (x == key) | (x != x);
    if (x < key) {
        key = x;
        from = v;
    }
    smallest = key < smallest ? key : smallest;
}

// For j in [0, count): if x[j] < key[j], key[j] = x[j] and from[j] = v.
// `smallest` becomes the smaller of itself and every key (NaN keys left
// out); `met` is set when some x[j] == key[j] or x[j] is NaN.
template <class T>
void prim_scan_run(const T* x, T* key, uint32_t* from, size_t count, uint32_t v, T& smallest, bool& met);

// The first j in [0, n) with key[j] == value, and whether a second one
// exists.
template <class T>
size_t first_key_at(const T* key, size_t n, T value, bool& second);

}  // namespace vesk::hierarchical
