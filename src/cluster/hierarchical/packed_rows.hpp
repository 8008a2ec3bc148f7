// Rows packed eight at a time for the O(n^2) row loops: the distances of
// one row to eight others come out of one chain of vector operations, each
// lane holding one row and rounding exactly as the scalar sum of that pair
// does (same order of terms, no fused multiply-add). So every value is the
// metric's own, bit for bit, at a fraction of the cost of one call per pair.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "api/distance.hpp"

namespace vesk::hierarchical {

inline constexpr size_t pack_width = 8;

// The summation order of a packed distance: the eight-lane order of the
// metrics (math/unroll.hpp) or one sum in coordinate order from +0.
enum class PackedOrder { eight_lane, sequential };
enum class PackedTerm { squared, absolute };

struct PackedKernel {
    PackedOrder order;
    PackedTerm term;
    bool root;  // the square root of the sum (euclidean)
};

// The packed form of a metric, when it has one: euclidean, sqeuclidean and
// manhattan, whose values are symmetric in the two rows.
std::optional<PackedKernel> packed_kernel(Distance kind);

// out[8 q + r] = distance of `a` to row r of group q, q < count; `groups`
// points at the first group (8 d values per group).
template <class T>
using PackedDistances = void (*)(const T* a, const T* groups, size_t count, size_t d, T* out);

// The kernel for the widest registers the processor offers.
template <class T>
PackedDistances<T> packed_distances(PackedKernel kernel);

// Rows in groups of eight, coordinate-major inside a group: value j of the
// row in place r of group g at [g 8 d + j 8 + r]; places past the last row
// hold zeros.
template <class T>
class PackedRows {
public:
    PackedRows() = default;
    PackedRows(size_t places, size_t d) : d_(d), values_(groups_for(places) * pack_width * d, T(0)) {}

    static size_t groups_for(size_t places) { return (places + pack_width - 1) / pack_width; }
    size_t dim() const { return d_; }
    const T* group(size_t g) const { return values_.data() + g * pack_width * d_; }

    void set(size_t place, const T* row) {
        T* g = values_.data() + (place / pack_width) * pack_width * d_ + place % pack_width;
        for (size_t j = 0; j < d_; ++j) g[j * pack_width] = row[j];
    }

private:
    size_t d_ = 0;
    std::vector<T> values_;
};

// out[i] = distance of `a` to the rows in places [begin, end) (begin a
// multiple of 8); out has room for end - begin values.
template <class T>
void packed_range(PackedDistances<T> kernel, const PackedRows<T>& rows, const T* a, size_t begin, size_t end, T* out) {
    if (begin >= end) return;
    const size_t d = rows.dim();
    const size_t g0 = begin / pack_width, full = (end - begin) / pack_width;
    kernel(a, rows.group(g0), full, d, out);
    const size_t done = full * pack_width;
    if (begin + done < end) {
        T tail[pack_width];
        kernel(a, rows.group(g0 + full), 1, d, tail);
        for (size_t i = 0; begin + done + i < end; ++i) out[done + i] = tail[i];
    }
}

}  // namespace vesk::hierarchical
