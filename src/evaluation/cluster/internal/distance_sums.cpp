#include "evaluation/cluster/internal/distance_sums.hpp"

#include <cmath>

#include "math/unroll.hpp"

namespace vesk::eval {

// In distance_sums_avx2.cpp: the rows 0 .. 4 * quads - 1.
double add_distance_quads_avx2(double sum, const double* x, const double* rows, size_t quads, size_t d);

double add_distances(double sum, const double* x, const double* rows, size_t count, size_t d) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    size_t r = 0;
    if (avx2) {
        sum = add_distance_quads_avx2(sum, x, rows, count / 4, d);
        r = count / 4 * 4;
    }
    for (; r < count; ++r) sum += std::sqrt(math::squared_distance_lanes(x, rows + r * d, d));
    return sum;
}

}  // namespace vesk::eval
