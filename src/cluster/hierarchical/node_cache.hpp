// The per-run node cache of the search filters: what is known of the tree
// node whose point list begins with a given point. One 32-bit entry per
// point, all `unknown` at the start: unknown; the common root of all the
// node's points (high bit clear); or, high bit set, a point whose root
// differed from the first point's. Sets only ever merge, so a uniform entry
// stays true up to renaming and a mixed one while its two witnesses stay
// apart; entries are never reset and one cache serves every query of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk::hierarchical {

inline constexpr uint32_t node_cache_unknown = 0xFFFFFFFFu;
inline constexpr uint32_t node_cache_mixed = 0x80000000u;

// The current root shared by every point of the node, or nothing when the
// node spans two sets. `find` gives the root of a point (compressing paths).
template <class Find>
std::optional<uint64_t> node_common_root(std::vector<uint32_t>& cache, std::span<const uint32_t> points, Find&& find) {
    uint32_t& entry = cache.at(points[0]);
    if (entry != node_cache_unknown) {
        if (!(entry & node_cache_mixed)) return find(entry);
        if (find(points[0]) != find(entry & ~node_cache_mixed)) return std::nullopt;
    }
    const uint64_t r0 = find(points[0]);
    for (const uint32_t p : points) {
        if (find(p) != r0) {
            entry = p | node_cache_mixed;
            return std::nullopt;
        }
    }
    // A root equal to the mark would read back as unknown: leave it unknown.
    if (r0 < node_cache_mixed) entry = static_cast<uint32_t>(r0);
    return r0;
}

}  // namespace vesk::hierarchical
