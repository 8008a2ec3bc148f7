#include "evaluation/cluster/internal/distance_sums.hpp"

#include <cmath>

#include "math/unroll.hpp"

namespace vesk::eval {

double add_distances(double sum, const double* x, const double* rows, size_t count, size_t d) {
    size_t r = 0;
    // Four rows at a time in the wide registers, when the processor has
    // them: the same eight-lane sums, so the same distances.
    if (const math::RootQuads<double> quads = math::wide_root_quads<double>()) {
        sum = quads(sum, x, rows, count / 4, d);
        r = count / 4 * 4;
    }
    for (; r < count; ++r) sum += std::sqrt(math::squared_distance_lanes(x, rows + r * d, d));
    return sum;
}

}  // namespace vesk::eval
