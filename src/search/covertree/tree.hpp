// The cover tree: nodes in one array, node 0 the root, children named by
// 32-bit node numbers. A node stands for its point at one level of a
// geometric scale; below it lie its leaves (points held by the node itself,
// each with its distance from the node's point) and its children's
// subtrees, all within max_dist of its point. A child may repeat its
// parent's point one level lower; every data point is reported exactly once:
// as the root's point, as the point of a node whose point differs from its
// parent's, or as a leaf.
//
// The tree keeps no rows: searches read them from the rows they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::search {

template <class T>
struct CoverLeaf {
    uint64_t point;
    T distance;  // from the node's point
};

template <class T>
struct CoverNode {
    std::vector<uint32_t> children;
    std::vector<CoverLeaf<T>> leaves;
    uint64_t point = 0;
    T max_dist = T(0);     // no point below is farther from `point`
    T parent_dist = T(0);  // from the parent's point (0 for the root and a self child)
};

// The points a node's subtree reports, as a range of
// CoverTreeNodes::subtree_points. `keyed`: the range begins with a point of
// the node's own (its new point or its first leaf), so no other node's
// range begins with it; a node that repeats its parent's point and holds
// no leaf begins with its first child's range and is not keyed.
struct CoverRegion {
    uint32_t begin = 0;
    uint32_t end = 0;
    bool keyed = false;
};

template <class T>
struct CoverTreeNodes {
    std::vector<CoverNode<T>> nodes;
    size_t points = 0;  // rows of the build data
    // Every point once, in pre-order: a node's new point, its leaves, then
    // its children's subtrees; so each subtree's points are one range.
    std::vector<uint32_t> subtree_points;
    std::vector<CoverRegion> regions;  // per node
};

// A queued node: a lower bound of its subtree's distances (the queue key),
// the query's distance to its point (+inf while not measured) and whether
// its point is new (differs from its parent's).
template <class T>
struct CoverEntry {
    T node_distance;
    uint32_t node;
    bool report;
};

}  // namespace vesk::search
