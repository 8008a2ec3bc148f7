// The neighbour filter of the incremental NN-chain: skips every point, and
// every whole tree node, of the clusters flagged in the current search.
// Flags are epoch stamps (a cluster is flagged when its stamp equals the
// search's epoch), so starting a search clears them all at once. A node
// whose points lie in two clusters is never skipped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cluster/hierarchical/node_cache.hpp"
#include "cluster/hierarchical/union_find.hpp"
#include "search/neighbor_filter.hpp"

namespace vesk::hierarchical {

struct ClusterFlags {
    std::vector<uint32_t> stamp;  // per cluster id
    uint32_t epoch = 1;

    explicit ClusterFlags(size_t clusters) : stamp(clusters, 0) {}
    void clear() {
        if (++epoch == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            epoch = 1;
        }
    }
    void flag(uint32_t id) { stamp.at(id) = epoch; }
    bool flagged(uint32_t id) const { return stamp.at(id) == epoch; }
};

class ChainFilter final : public search::NeighborFilter {
public:
    ChainFilter(UnionFind32& union_find, const std::vector<uint32_t>& root_to_cluster, const ClusterFlags& excluded,
                std::vector<uint32_t>& node_cache)
        : uf_(union_find), root_to_cluster_(root_to_cluster), excluded_(excluded), cache_(node_cache) {}

    bool skip_point(uint64_t point) override { return excluded_root(uf_.find_root(static_cast<uint32_t>(point))); }

    bool skip_node(std::span<const uint32_t> points) override {
        const auto root = node_common_root(cache_, points,
                                           [this](uint64_t x) { return uf_.find_root(static_cast<uint32_t>(x)); });
        return root && excluded_root(*root);
    }

private:
    bool excluded_root(uint64_t root) const { return excluded_.flagged(root_to_cluster_.at(root)); }

    UnionFind32& uf_;
    const std::vector<uint32_t>& root_to_cluster_;
    const ClusterFlags& excluded_;
    std::vector<uint32_t>& cache_;
};

}  // namespace vesk::hierarchical
