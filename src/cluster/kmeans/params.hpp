// The parameters shared by every k-means function. The initialisation
// choice itself stays with the binding layer, which resolves it into an
// InitMethod before a run starts.
#pragma once

#include <cstdint>
#include <optional>

namespace vesk {

struct KMeansParams {
    uint64_t k = 0;
    uint64_t max_iter = 300;
    double tol = 1e-4;
    std::optional<uint64_t> seed;  // absent means seed 0 when a generator is built
};

}  // namespace vesk
