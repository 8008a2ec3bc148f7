// The grids of aLOCI: g quadtrees over the bounding cube of the rows, grid 0
// unshifted and every further grid shifted by a random offset (wrapping
// round the cube). A cell with more than nmin rows is split into the
// non-empty halvings along every dimension, one level down; only counts are
// kept in the nodes. All in double precision.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "api/matrix.hpp"

namespace vesk::outlier {

struct QuadTreeNode {
    std::vector<double> centre;
    std::vector<QuadTreeNode> children;  // empty for a leaf
    uint64_t code = 0;                   // bit j: upper half along dimension j
    uint64_t count = 0;
    int64_t level = -1;
    // sums[k]: the sums of count^2 and count^3 over the nodes k levels
    // below (a leaf met higher up counting itself), up to the subtree's
    // height; filled once the tree is built.
    std::vector<std::pair<unsigned __int128, unsigned __int128>> sums;
};

struct AlociQuadTree {
    std::vector<double> shift;
    std::vector<double> min_corner;
    std::vector<double> widths;
    QuadTreeNode root;

    // True when value x lies in the upper half of its level-l cell along
    // dimension j (a NaN fraction is lower).
    bool upper_half(double x, size_t j, int64_t level) const;
    // The node reached from the root towards `position`, at most `level`.
    const QuadTreeNode& find_cell(const std::vector<double>& position, int64_t level) const;
    // The nodes met on the way down to the deepest cell of `position`, the
    // root first: find_cell(position, l) is the entry min(l + 1, size - 1).
    std::vector<const QuadTreeNode*> path(const std::vector<double>& position) const;
    int64_t max_level() const;
};

// The g grids over the rows (n x d, d <= 32), in grid order.
std::vector<AlociQuadTree> build_aloci_grids(const Matrix<double>& rows, uint64_t nmin, uint64_t g,
                                             std::optional<uint64_t> seed);

// Sums of count^2 and count^3 over the nodes k levels below `node` (a leaf
// met higher up counts itself), in 128 bits so large cells do not wrap.
unsigned __int128 sum_squared_counts(const QuadTreeNode& node, int64_t k);
unsigned __int128 sum_cubed_counts(const QuadTreeNode& node, int64_t k);

}  // namespace vesk::outlier
