// The columns of the condensed triangle as 16-bit order codes, each column
// contiguous: a candidate's column part (d(o, j) for o > j), which the
// triangle holds one cache line per value, is then read as a stream of two
// bytes a value and only the values whose code may pass a comparison are
// read from the triangle. code(a) <= code(b) whenever a < b, so a code
// above an object's own code never hides a value below its distances.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "kmedoids/arrayadapter.hpp"

namespace vesk::kmedoids {

// The top half of the order-preserving bits of x as a float (rounding to
// float never reverses an order). NaN gets some code; no comparison with
// NaN holds, so its code is never needed.
template <class T>
inline uint16_t order_code(T x) {
    const float f = static_cast<float>(x);
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    u = (u & 0x80000000u) ? ~u : (u | 0x80000000u);
    return static_cast<uint16_t>(u >> 16);
}

class ColumnCodes {
public:
    // Codes of the triangle `values` over n objects, or none (empty())
    // when the memory cannot be had: the caller then reads the triangle.
    ColumnCodes() = default;

    template <class T>
    ColumnCodes(const T* values, size_t n) : n_(n) {
        if (n < 2) return;
        try {
            codes_ = ValueBuffer<uint16_t>(n * (n - 1) / 2);
        } catch (const std::bad_alloc&) {
            return;
        }
        // Bands of columns, each read from every later row and written down
        // its columns, so that rows and columns are both walked in order
        // (the band's columns, one line each, stay in cache).
        constexpr size_t band = 1024;
        parallel_for_each((n + band - 1) / band, [&](size_t b) {
            const size_t j0 = b * band, j1 = std::min(n, j0 + band);
            for (size_t o = j0 + 1; o < n; ++o) {
                if ((o & 4095) == 0) throw_if_interrupted();
                const T* row = values + o * (o - 1) / 2;
                for (size_t j = j0, end = std::min(j1, o); j < end; ++j)
                    codes_.data()[column(j) + (o - j - 1)] = order_code(row[j]);
            }
        });
    }

    bool empty() const { return codes_.size() == 0; }
    // The codes of d(o, j) for o = j + 1 .. n - 1.
    const uint16_t* of(size_t j) const { return codes_.data() + column(j); }

private:
    size_t column(size_t j) const { return j * (2 * n_ - j - 1) / 2; }

    ValueBuffer<uint16_t> codes_;
    size_t n_ = 0;
};

}  // namespace vesk::kmedoids
