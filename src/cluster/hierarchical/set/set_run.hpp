// The common start of the set-linkage algorithms: the linkage, the point
// count (one point: no merges; none: an internal fault), the distance
// access and the initial state; then the driver proper.
#pragma once

#include <string_view>
#include <utility>

#include "cluster/hierarchical/set/set_access.hpp"
#include "cluster/hierarchical/set/set_state.hpp"

namespace vesk::hierarchical {

// driver(linkage, access, state, n) for the input.
template <class T, class Driver>
MergeHistory<T> run_set_algorithm(std::string_view name, const MatrixInput<T>& input, Driver&& driver) {
    const SetLinkage linkage = dispatch_set_linkage(name);
    const size_t n = input_points(input);
    if (n == 1) {
        MergeHistory<T> empty;
        empty.n = 1;
        return empty;
    }
    require(n > 0, "number of points must be positive");
    return with_set_access(input, [&](const auto& d) {
        return driver(linkage, d, init_set_linkage_state<T>(linkage, d, n), n);
    });
}

}  // namespace vesk::hierarchical
