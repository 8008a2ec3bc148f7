// The k-d tree: a balanced binary space partition with one data point per
// node, stored implicitly. The range [lo, hi) of positions has its node at
// mid = (lo + hi) / 2, its left subtree in [lo, mid) and its right subtree
// in [mid + 1, hi); the whole tree is [0, n). Every point of a left subtree
// has a coordinate on the node's axis not greater than the node's split
// value, every point of a right subtree one not less.
//
// The tree keeps no coordinates: searches read them from the data rows they
// are given, which must be the rows the tree was built from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesk::search {

template <class T>
struct KdTreeNodes {
    std::vector<uint32_t> points;  // row number stored at each position
    std::vector<uint32_t> axes;    // split axis of each position
    std::vector<T> splits;         // that row's coordinate on the axis
    size_t dims = 0;               // columns of the build data

    size_t size() const { return points.size(); }
};

}  // namespace vesk::search
