// Nearest-centre search for many points against one set of centres, the
// inner loop of the Lloyd-type assignments.
//
// The centres are packed in blocks of one vector register's width, and
// every point is compared with whole blocks at once, each centre's squared
// distance summed in one of the two fixed orders of the scalar kernels, so
// that every distance has the same value bit for bit whatever register
// width the processor offers:
// - eight-lane: lane l of eight partial sums takes the terms l, l+8, ... of
//   the complete groups of eight, the lanes are combined left to right, then
//   the remaining terms are added one by one (the iterations' distance);
// - plain: all terms in coordinate order from +0 (the first assignment's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "api/matrix.hpp"
#include "cluster/kmeans/top_two.hpp"

namespace vesk {

// Storage on whole cache lines, so that no register load of a block
// straddles two of them.
template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t line{64};
    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(::operator new(n * sizeof(T), line));
    }
    void deallocate(T* p, size_t) { ::operator delete(p, line); }
    template <class U>
    bool operator==(const CacheLineAllocator<U>&) const {
        return true;
    }
};

template <class T>
struct PackedCentres {
    size_t k = 0;
    size_t d = 0;
    size_t width = 0;  // centres per block: one register of the search's instruction set
    std::vector<T, CacheLineAllocator<T>> values;  // block b, coordinate j, centre c at (b * d + j) * width + c
};

// What the searches over the packed centres will do, for the choice of
// the block width where the processor has AVX-512: search every point
// (Lloyd's passes), or only the points whose bounds fail, for the two
// nearest centres (the bounded forms) or for all the similarities at
// once (the bounded spherical forms). Where few points are searched,
// 64-byte blocks pay only from more coordinates.
enum class Scan { every_point, bounded_distances, bounded_similarities };

template <class T>
PackedCentres<T> pack_centres(const Matrix<T>& centers, Scan scan = Scan::every_point);

// Writes `row` (d values) as centre c of the packed centres, after that
// centre has moved.
template <class T>
void repack_centre(PackedCentres<T>& centres, size_t c, const T* row) {
    const size_t W = centres.width;
    T* block = centres.values.data() + (c / W) * centres.d * W + c % W;
    for (size_t j = 0; j < centres.d; ++j) block[j * W] = row[j];
}

enum class SumOrder { eight_lane, plain };

// For the `count` contiguous rows starting at `rows` (d values each): the
// lowest-numbered centre at the smallest squared distance, and that
// distance. A NaN distance never wins, and a NaN distance to centre 0 keeps
// centre 0 (with the NaN). k must be at least 1.
template <class T>
void nearest_centres(const PackedCentres<T>& centres, SumOrder order, const T* rows, size_t count, uint64_t* label,
                     T* distance);

// out[c] = the squared distance from `x` (d values) to centre c, for every
// c < k, in the eight-lane order: each value equals sqdist(x, centre c). A
// block of centres is measured at once, as in nearest_centres. With
// `smallest4`, also the four smallest of them, ascending, equal ones
// counted apart, NaN left out (+inf where there are fewer).
template <class T>
void centre_distances(const PackedCentres<T>& centres, const T* x, T* out, T* smallest4 = nullptr);

// The two nearest centres to `x` other than `skip` (k or more: none) in
// the order (squared distance, index), each distance in `order`; NaN and
// +inf distances never count (index k, value +inf where there is none).
// With `unique`, whether no third centre holds either distance, so that
// any order of the centres would give the same two; with `skipped` (skip
// must then be below k), the distance of the skipped centre itself.
template <class T>
TwoBest<T> nearest_two_centres(const PackedCentres<T>& centres, SumOrder order, const T* x, uint64_t skip,
                               bool* unique = nullptr, T* skipped = nullptr);

}  // namespace vesk
