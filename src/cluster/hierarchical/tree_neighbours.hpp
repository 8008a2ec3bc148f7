// Nearest clusters read off a spanning tree that settles every single-link
// choice (distinct_spanning_tree.hpp): the nearest cluster of a cluster is
// the one across its lightest tree edge that leaves it. Each cluster keeps
// the tree edges at its points in a heap (lightest first); edges that a
// merge made internal are dropped when they surface.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "cluster/hierarchical/edge_orders.hpp"

namespace vesk::hierarchical {

template <class T>
class TreeNeighbours {
public:
    // Slot s holds point s at the start.
    TreeNeighbours(const std::vector<MstEdge<T>>& edges, size_t n)
        : edges_(n), parent_(n), root_of_slot_(n), slot_of_root_(n) {
        for (const MstEdge<T>& e : edges) {
            edges_[e.a].push_back({e.distance, static_cast<uint32_t>(e.b)});
            edges_[e.b].push_back({e.distance, static_cast<uint32_t>(e.a)});
        }
        for (size_t i = 0; i < n; ++i) {
            std::make_heap(edges_[i].begin(), edges_[i].end(), heavier);
            parent_[i] = root_of_slot_[i] = slot_of_root_[i] = static_cast<uint32_t>(i);
        }
    }

    // The slot of the nearest cluster to the cluster in slot t, with their
    // distance in `value`.
    size_t nearest(size_t t, T& value) {
        std::vector<Edge>& h = edges_[root_of_slot_[t]];
        for (;;) {
            require(!h.empty(), "spanning tree: a cluster without a leaving edge");
            const size_t u = slot_of_point(h.front().far);
            if (u != t) {
                value = h.front().weight;
                return u;
            }
            std::pop_heap(h.begin(), h.end(), heavier);
            h.pop_back();
        }
    }

    // The cluster of slot r joins the one of slot c, which keeps its slot.
    void merge(size_t r, size_t c) {
        uint32_t a = root_of_slot_[c], b = root_of_slot_[r];
        if (edges_[a].size() < edges_[b].size()) std::swap(a, b);
        for (const Edge& e : edges_[b]) {
            edges_[a].push_back(e);
            std::push_heap(edges_[a].begin(), edges_[a].end(), heavier);
        }
        std::vector<Edge>().swap(edges_[b]);
        parent_[b] = a;
        root_of_slot_[c] = a;
        slot_of_root_[a] = static_cast<uint32_t>(c);
    }

private:
    struct Edge {
        T weight;
        uint32_t far;  // the point at the other end
    };
    // The heap order: lighter first, then the lower far point.
    static bool heavier(const Edge& x, const Edge& y) {
        if (x.weight != y.weight) return y.weight < x.weight;
        return y.far < x.far;
    }

    size_t slot_of_point(uint32_t p) {
        uint32_t r = p;
        while (parent_[r] != r) r = parent_[r];
        while (parent_[p] != r) p = std::exchange(parent_[p], r);
        return slot_of_root_[r];
    }

    std::vector<std::vector<Edge>> edges_;
    std::vector<uint32_t> parent_;        // union-find over the points
    std::vector<uint32_t> root_of_slot_;  // read at active slots
    std::vector<uint32_t> slot_of_root_;  // read at roots
};

}  // namespace vesk::hierarchical
