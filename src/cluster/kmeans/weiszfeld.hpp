// Weiszfeld steps towards the geometric median of one cluster, with the
// Vardi-Zhang treatment of members that coincide with the estimate: those
// pull it back in proportion to their number, and an estimate they
// dominate stays where it is. Shared by both k-geometric drivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "api/matrix.hpp"

namespace vesk {

// Where the first step takes each member's distance to the estimate (which
// then still equals the centre): computed, the square root of a stored
// squared distance, or a stored distance.
enum class FirstDistances { compute, squared, plain };

// Runs `steps` steps on y (d values), the estimate of the centre of the
// cluster whose members are the rows `members` of `rows` (row-major), in
// point order. `stored` holds one value per point of the data.
template <class T>
void weiszfeld_steps(std::span<T> y, uint64_t steps, const MatrixView<T>& rows, std::span<const size_t> members,
                     std::span<const T> stored, FirstDistances first);

}  // namespace vesk
