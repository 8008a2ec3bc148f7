// The per-run node cache of the search filters: what is known of the tree
// node whose point list begins with a given point. One 32-bit entry per
// point, all `unknown` at the start: unknown; the common root of all the
// node's points (high bit clear); or, high bit set, a point whose root
// differed from the first point's. Sets only ever merge, so a uniform entry
// stays true up to renaming and a mixed one while its two witnesses stay
// apart; entries are never reset and one cache serves every query of a run.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk::hierarchical {

inline constexpr uint32_t node_cache_unknown = 0xFFFFFFFFu;
inline constexpr uint32_t node_cache_mixed = 0x80000000u;

// The current root shared by every point of the node, or nothing when the
// node spans two sets, with the node's entry read and written through
// `entry` (load() and store(v)). `find` gives the root of a point.
template <class Entry, class Find>
std::optional<uint64_t> node_common_root_via(Entry entry, std::span<const uint32_t> points, Find&& find) {
    const uint32_t known = entry.load();
    if (known != node_cache_unknown) {
        if (!(known & node_cache_mixed)) return find(known);
        if (find(points[0]) != find(known & ~node_cache_mixed)) return std::nullopt;
    }
    const uint64_t r0 = find(points[0]);
    for (const uint32_t p : points) {
        if (find(p) != r0) {
            entry.store(p | node_cache_mixed);
            return std::nullopt;
        }
    }
    // A root equal to the mark would read back as unknown: leave it unknown.
    if (r0 < node_cache_mixed) entry.store(static_cast<uint32_t>(r0));
    return r0;
}

// For one searching thread; `find` may compress paths.
template <class Find>
std::optional<uint64_t> node_common_root(std::vector<uint32_t>& cache, std::span<const uint32_t> points, Find&& find) {
    struct Plain {
        uint32_t& e;
        uint32_t load() const { return e; }
        void store(uint32_t v) const { e = v; }
    };
    return node_common_root_via(Plain{cache.at(points[0])}, points, find);
}

// For searches running at once over roots that stay fixed while they run
// (`find` only reads them). Every entry any of them writes is a fact of
// that partition, which the later, coarser ones keep, and a reader checks
// a mixed entry's witnesses itself; so single-word relaxed accesses are
// enough, and the answer depends on the roots alone, never on which search
// wrote first.
template <class Find>
std::optional<uint64_t> node_common_root_shared(std::vector<uint32_t>& cache, std::span<const uint32_t> points,
                                                Find&& find) {
    struct Shared {
        std::atomic_ref<uint32_t> e;
        uint32_t load() const { return e.load(std::memory_order_relaxed); }
        void store(uint32_t v) const { e.store(v, std::memory_order_relaxed); }
    };
    return node_common_root_via(Shared{std::atomic_ref<uint32_t>(cache.at(points[0]))}, points, find);
}

}  // namespace vesk::hierarchical
