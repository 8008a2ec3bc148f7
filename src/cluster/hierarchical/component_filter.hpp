// The neighbour filter of the Boruvka-style searches: skips every point,
// and every whole tree node, in the query point's own component of a
// growing spanning forest. Generic over the forest, which must offer
// `parent` (a root is its own parent); the filter compresses paths as it
// walks but never changes a root.
//
// The node cache (one 32-bit entry per point, shared by all filters of a
// run, all entries `unknown` at the start) describes the node whose point
// list begins with that point: unknown; a common root of all its points
// (high bit clear); or, high bit set, a point whose root differed from the
// first point's. Components only merge, so a cached fact stays sound.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "cluster/hierarchical/union_find.hpp"
#include "search/neighbor_filter.hpp"

namespace vesk::hierarchical {

inline constexpr uint32_t node_cache_unknown = 0xFFFFFFFFu;
inline constexpr uint32_t node_cache_mixed = 0x80000000u;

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
        uint32_t& entry = cache_.at(points[0]);
        if (entry != node_cache_unknown) {
            if (!(entry & node_cache_mixed)) return find(entry) == rq;
            const uint64_t first = find(points[0]);
            if (first != find(entry & ~node_cache_mixed)) return false;
        }
        const uint64_t r0 = find(points[0]);
        for (const uint32_t p : points) {
            if (static_cast<uint32_t>(find(p)) != static_cast<uint32_t>(r0)) {
                entry = p | node_cache_mixed;
                return false;
            }
        }
        if (static_cast<uint32_t>(r0) == node_cache_unknown) return false;
        entry = static_cast<uint32_t>(r0);
        return r0 == rq;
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
