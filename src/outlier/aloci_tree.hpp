// The grids of aLOCI: g quadtrees over the bounding cube of the rows, grid 0
// unshifted and every further grid shifted by a random offset (wrapping
// round the cube). A cell with more than nmin rows is split into the
// non-empty halvings along every dimension, one level down; only counts are
// kept in the nodes. All in double precision.
//
// A tree keeps its nodes, their centres and their sums in three flat
// vectors (a node's children side by side, after it), all taken from one
// memory resource per call, so that even millions of grids are released
// at once.
#pragma once

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "api/matrix.hpp"

namespace vesk::outlier {

using CountSums = std::pair<unsigned __int128, unsigned __int128>;  // count^2, count^3

struct QuadTreeNode {
    uint64_t code = 0;   // bit j: upper half along dimension j
    uint64_t count = 0;
    int64_t level = -1;
    size_t first_child = 0, child_count = 0;  // in the tree's nodes; none for a leaf
    // sums[k] (k = 0 .. sums_count - 1, at the tree's sums[sums_first + k]):
    // the sums of count^2 and count^3 over the nodes k levels below (a leaf
    // met higher up counting itself), up to the subtree's height.
    size_t sums_first = 0, sums_count = 0;
};

struct AlociQuadTree {
    explicit AlociQuadTree(std::pmr::memory_resource* memory)
        : shift(memory), min_corner(memory), widths(memory), nodes(memory), centres(memory), sums(memory) {}

    std::pmr::vector<double> shift;
    std::pmr::vector<double> min_corner;
    std::pmr::vector<double> widths;
    std::pmr::vector<QuadTreeNode> nodes;  // the root first
    std::pmr::vector<double> centres;      // node i's centre (data coordinates) at [i d, (i + 1) d)
    std::pmr::vector<CountSums> sums;

    const QuadTreeNode& root() const { return nodes.front(); }
    std::span<const QuadTreeNode> children(const QuadTreeNode& node) const {
        return {nodes.data() + node.first_child, node.child_count};
    }
    std::span<const double> centre(const QuadTreeNode& node) const {
        const size_t d = shift.size();
        return {centres.data() + static_cast<size_t>(&node - nodes.data()) * d, d};
    }

    // True when value x lies in the upper half of its level-l cell along
    // dimension j (a NaN fraction is lower).
    bool upper_half(double x, size_t j, int64_t level) const;
    // The node reached from the root towards `position`, at most `level`.
    const QuadTreeNode& find_cell(std::span<const double> position, int64_t level) const;
    // The nodes met on the way down to the deepest cell of `position`, the
    // root first: find_cell(position, l) is the entry min(l + 1, size - 1).
    std::vector<const QuadTreeNode*> path(std::span<const double> position) const;
    int64_t max_level() const;

    // Sums of count^2 and count^3 over the nodes k levels below `node` (a
    // leaf met higher up counts itself), in 128 bits so large cells do not
    // wrap.
    unsigned __int128 sum_squared_counts(const QuadTreeNode& node, int64_t k) const;
    unsigned __int128 sum_cubed_counts(const QuadTreeNode& node, int64_t k) const;
};

// The g grids over the rows (n x d, d <= 32), in grid order, in `memory`
// (which must outlive them); MemoryError when g grids like the first
// cannot fit.
std::vector<AlociQuadTree> build_aloci_grids(const Matrix<double>& rows, uint64_t nmin, uint64_t g,
                                             std::optional<uint64_t> seed, std::pmr::memory_resource& memory);

}  // namespace vesk::outlier
