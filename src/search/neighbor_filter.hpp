// What a priority searcher may be told to leave out: the callers' filters
// (components of a union-find forest, excluded clusters) answer per point
// and per subtree. Both tests may update caches the filter holds, so a
// filter belongs to the thread that searches with it.
#pragma once

#include <cstdint>
#include <span>

namespace vesk::search {

class NeighborFilter {
public:
    // True when no point of `points` may be reported. `points` are the
    // point numbers of one subtree as the tree stores them, its first point
    // first (filters key their caches on it, so a tree never asks about two
    // different lists with the same first point); never empty.
    virtual bool skip_node(std::span<const uint32_t> points) = 0;
    // True when `point` must not be reported.
    virtual bool skip_point(uint64_t point) = 0;

protected:
    ~NeighborFilter() = default;
};

}  // namespace vesk::search
