// The neighbour filter of searches that run at once within one Borůvka
// phase: skips the query point and every point, and every whole tree node,
// in the query's set, read from the phase's fixed roots (root[i] is the
// root of i's set). Nothing here writes but the shared node cache (see
// node_common_root_shared), so one filter per search may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cluster/hierarchical/node_cache.hpp"
#include "search/neighbor_filter.hpp"

namespace vesk::hierarchical {

class PhaseRootFilter final : public search::NeighborFilter {
public:
    PhaseRootFilter(const std::vector<uint32_t>& root, std::vector<uint32_t>& node_cache, uint64_t query)
        : root_(root), cache_(node_cache), query_(query), query_root_(root[query]) {}

    bool skip_point(uint64_t point) override { return point == query_ || root_[point] == query_root_; }

    bool skip_node(std::span<const uint32_t> points) override {
        const auto r = node_common_root_shared(cache_, points, [this](uint64_t x) { return root_[x]; });
        return r && *r == query_root_;
    }

private:
    const std::vector<uint32_t>& root_;
    std::vector<uint32_t>& cache_;
    uint64_t query_;
    uint32_t query_root_;
};

}  // namespace vesk::hierarchical
