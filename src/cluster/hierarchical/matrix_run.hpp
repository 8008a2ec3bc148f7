// The common start of every matrix algorithm: the linkage, the point
// count (0 is an internal fault), the squared flag and the working matrix;
// then the algorithm proper for that linkage.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "cluster/hierarchical/working_matrix.hpp"

namespace vesk::hierarchical {

// algorithm(std::integral_constant<MatrixLinkage, L>, working matrix, n,
// squared) for the linkage named.
template <class T, class Algorithm>
MergeHistory<T> run_matrix_algorithm(std::string_view name, const MatrixInput<T>& input, Algorithm&& algorithm) {
    const MatrixLinkage linkage = dispatch_linkage(name);
    const size_t n = input_points(input);
    require(n > 0, "number of points must be positive");
    const bool squared = input_squared(input);
    return with_linkage(linkage, [&](auto l) {
        std::vector<T> working = init_working_matrix<decltype(l)::value, T>(input, squared);
        return algorithm(l, std::move(working), n, squared);
    });
}

}  // namespace vesk::hierarchical
