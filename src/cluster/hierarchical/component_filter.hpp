// The neighbour filter of the Boruvka-style searches: skips every point,
// and every whole tree node, in the query point's own component of a
// growing spanning forest. Generic over the forest, which must offer
// `parent` (a root is its own parent); the filter compresses paths as it
// walks but never changes a root.
//
// Also serves the spanning forest of the search-based single link, built
// with the query's root as the query point. The node cache is that of
// node_cache.hpp.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "cluster/hierarchical/node_cache.hpp"
#include "cluster/hierarchical/union_find.hpp"
#include "search/neighbor_filter.hpp"

namespace vesk::hierarchical {

template <class Forest>
class ComponentFilter final : public search::NeighborFilter {
public:
    ComponentFilter(Forest& forest, std::vector<uint32_t>& node_cache, uint64_t query)
        : forest_(forest), cache_(node_cache), query_(query) {}

    bool skip_point(uint64_t point) override {
        if (point == query_) return true;
        const uint64_t root = find(point);
        return root == find(query_);
    }

    bool skip_node(std::span<const uint32_t> points) override {
        const uint64_t rq = find(query_);
        const auto root = node_common_root(cache_, points, [this](uint64_t x) { return find(x); });
        return root && *root == rq;
    }

private:
    uint64_t find(uint64_t x) {
        using Id = typename decltype(forest_.parent)::value_type;
        return find_root_compressing(forest_.parent, static_cast<Id>(x));
    }

    Forest& forest_;
    std::vector<uint32_t>& cache_;
    uint64_t query_;
};

}  // namespace vesk::hierarchical
