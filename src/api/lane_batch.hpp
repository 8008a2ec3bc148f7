// Euclidean, squared Euclidean and Manhattan distances of one row against
// four rows at a time, for the bulk pairwise computations, where the
// processor has registers wider than 16 bytes (math/unroll.hpp).
//
// A single pair's eight-lane sum is one chain of dependent additions per
// register; four pairs side by side keep the vector units busy. Every value
// is bit-identical to DistanceMetric::compute: the same eight-lane sum, then
// the same square root for euclidean.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>

#include "api/distance.hpp"
#include "math/unroll.hpp"

namespace vesk {

template <class T>
class LaneBatch {
public:
    // The batch for rows of d values under `kind`, when it has one.
    static std::optional<LaneBatch> make(Distance kind, size_t d) {
        if (d < math::wide_lanes_from) return std::nullopt;
        math::LaneSums4<T> sums = nullptr;
        if (kind == Distance::euclidean || kind == Distance::sqeuclidean)
            sums = math::wide_lane_sums4<T, math::SquaredTerm>();
        else if (kind == Distance::manhattan)
            sums = math::wide_lane_sums4<T, math::AbsTerm>();
        if (!sums) return std::nullopt;
        return LaneBatch(sums, d, kind == Distance::euclidean);
    }

    // out[q] = distance(a, rows[q]) for q < 4.
    void distances(const T* a, const T* const rows[4], T out[4]) const {
        sums_(a, rows, d_, out);
        if (root_)
            for (size_t q = 0; q < 4; ++q) out[q] = std::sqrt(out[q]);
    }

private:
    LaneBatch(math::LaneSums4<T> sums, size_t d, bool root) : sums_(sums), d_(d), root_(root) {}

    math::LaneSums4<T> sums_;
    size_t d_;
    bool root_;
};

}  // namespace vesk
