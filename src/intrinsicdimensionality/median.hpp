// The median of float64 values under the total order with NaN last: the
// value of rank M/2, and for even M its mean with the largest number ranked
// below it.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "api/total_order.hpp"

namespace vesk::intrinsic_dimensionality {

inline double median_of(std::vector<double>& values) {
    const size_t m = values.size();
    if (m == 0) return std::numeric_limits<double>::quiet_NaN();
    const auto upper_it = values.begin() + static_cast<std::ptrdiff_t>(m / 2);
    std::nth_element(values.begin(), upper_it, values.end(), nan_last_less<double>);
    const double upper = *upper_it;
    if (m % 2 == 1) return upper;
    double lower = values[0];
    for (auto it = values.begin() + 1; it != upper_it; ++it) lower = std::fmax(lower, *it);
    return (upper + lower) * 0.5;
}

}  // namespace vesk::intrinsic_dimensionality
