// Cosine and arccosine of one row against eight rows at a time, for the
// bulk pairwise computations.
//
// The metric sums the dot product and both squared norms of a pair one
// coordinate after the other, so a single pair is a chain of dependent
// additions. Here the squared norm of every row is summed once (the same
// sequence of roundings as inside every pair), and the dot products of one
// row with eight others are summed side by side in vector lanes, each lane
// still adding its own terms in coordinate order from +0. Every value is
// bit-identical to DistanceMetric::compute.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "api/distance.hpp"
#include "api/distance_terms.hpp"
#include "math/unroll.hpp"

namespace vesk {

template <class T>
class CosineBatch {
public:
    static bool handles(Distance kind) { return kind == Distance::cosine || kind == Distance::arccosine; }

    // Rows of `d` values at base + r * d, r < n.
    CosineBatch(Distance kind, const T* base, size_t n, size_t d)
        : arccosine_(kind == Distance::arccosine), base_(base), d_(d), norms_(n), packed_(groups(n) * 8 * d, T(0)) {
        for (size_t r = 0; r < n; ++r) {
            const T* row = base + r * d;
            T s = T(0);
            for (size_t j = 0; j < d; ++j) s = s + row[j] * row[j];
            norms_[r] = s;
        }
        // Group g holds rows 8g..8g+7 coordinate by coordinate: (j, s) at j*8 + s.
        for (size_t r = 0; r < n; ++r)
            for (size_t j = 0; j < d; ++j) packed_[(r / 8) * 8 * d + j * 8 + r % 8] = base[r * d + j];
    }

    static size_t groups(size_t n) { return (n + 7) / 8; }

    // out[s] = distance(row a, row 8g + s) for the eight rows of group g
    // (values for rows beyond n are meaningless).
    void distances(size_t a, size_t g, T out[8]) const {
        using V = typename math::Simd<T>::V;
        constexpr size_t W = math::Simd<T>::width, R = 8 / W;
        const T* row = base_ + a * d_;
        const T* group = packed_.data() + g * 8 * d_;
        V dot[R] = {};
        for (size_t j = 0; j < d_; ++j) {
            V x = V{} + row[j];
            for (size_t r = 0; r < R; ++r) {
                V y;
                std::memcpy(&y, group + j * 8 + r * W, sizeof(V));
                dot[r] = dot[r] + x * y;
            }
        }
        const size_t first = g * 8;
        for (size_t s = 0; s < 8; ++s) {
            const size_t b = first + s < norms_.size() ? first + s : a;
            const T dp = dot[s / W][s % W];
            out[s] = arccosine_ ? distance_terms::arccosine_from(dp, norms_[a], norms_[b])
                                : distance_terms::cosine_from(dp, norms_[a], norms_[b]);
        }
    }

private:
    bool arccosine_;
    const T* base_;
    size_t d_;
    std::vector<T> norms_;
    std::vector<T> packed_;
};

}  // namespace vesk
