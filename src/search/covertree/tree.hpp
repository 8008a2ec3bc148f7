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

// `children` and `leaves` serve the build only: the built tree keeps them
// in its flat arrays (CoverTreeNodes::spans) and leaves these empty.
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

// A child as its parent's searches read it: the child's bounds stored
// beside its number, so that a child the triangle inequality rules out
// costs no visit to its node. `position`: where its point stands in
// CoverTreeNodes::subtree_points, or repeats_parent when its point is its
// parent's.
template <class T>
struct CoverLink {
    static constexpr uint32_t repeats_parent = UINT32_MAX;
    T parent_dist;
    T max_dist;
    uint32_t node;
    uint32_t position;
};

// What the searches read of a node, laid out from `nodes`: its children
// are links [links_begin, links_end), its leaves the positions
// [leaves_begin, leaves_end) of subtree_points (in leaf order), whose
// distances from the node's point are leaf_distance at those positions.
struct CoverSpan {
    uint32_t links_begin = 0;
    uint32_t links_end = 0;
    uint32_t leaves_begin = 0;
    uint32_t leaves_end = 0;
};

template <class T>
struct CoverTreeNodes {
    std::vector<CoverNode<T>> nodes;
    size_t points = 0;  // rows of the build data
    // Every point once, in pre-order: a node's new point, its leaves, then
    // its children's subtrees; so each subtree's points are one range.
    std::vector<uint32_t> subtree_points;
    std::vector<CoverRegion> regions;  // per node
    // The same nodes in flat arrays, which the searches walk: no pointer to
    // follow from a node to its children or leaves, and a leaf's row at its
    // position when the rows are copied in tree order.
    std::vector<CoverSpan> spans;      // per node
    std::vector<CoverLink<T>> links;   // every node's children, node after node
    std::vector<T> leaf_distance;      // per position (0 where a node's own point stands)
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
