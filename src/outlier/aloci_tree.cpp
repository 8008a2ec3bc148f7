/*
 * Builds aLOCI's shifted quadtree grids and answers cell lookups and count sums on them.
 * build_aloci_grids fits the rows in one cube and draws shifts for every grid after the first.
 * TreeBuilder then splits the cube level by level into cells that halve each dimension, and
 * fill_sums precomputes each node's sums of squared and cubed cell counts at each depth below it.
 * upper_half decides one bit per dimension from a row's shifted, normalised position, so a cell's
 * code marks the dimensions in which it lies in the upper half. path and find_cell follow those
 * codes down from the root.
 */
#include "outlier/aloci_tree.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "outlier/allocation.hpp"
#include "random/chacha12.hpp"

namespace vesk::outlier {

namespace {

// Each dimension widened to the largest side w, centred on its middle.
void bounding_cube(const Matrix<double>& rows, std::vector<double>& lo, std::vector<double>& hi) {
    const size_t d = rows.cols;
    lo.assign(d, std::numeric_limits<double>::infinity());
    hi.assign(d, -std::numeric_limits<double>::infinity());
    for (size_t i = 0; i < rows.rows; ++i)
        for (size_t j = 0; j < d; ++j) {
            const double x = rows(i, j);
            if (x < lo[j]) lo[j] = x;
            if (x > hi[j]) hi[j] = x;
        }
    // Every side becomes w and keeps its midpoint: with sides [0, 2] and [1, 2], h = 0.5 widens
    // the second to [0.5, 2.5].
    double w = 0;
    for (size_t j = 0; j < d; ++j)
        if (hi[j] - lo[j] > w) w = hi[j] - lo[j];
    for (size_t j = 0; j < d; ++j) {
        const double h = (w - (hi[j] - lo[j])) * 0.5;
        lo[j] = lo[j] - h;
        hi[j] = hi[j] + h;
    }
}

// A node waiting for its children: its rows are order[begin, end), its
// working bounds L and H, its children at `level`.
struct PendingSplit {
    // An index, not a pointer: inserting children reallocates the node vector.
    size_t node;
    size_t begin, end;
    std::vector<double> low, high;
    int64_t level;
};

// A grid's nodes, centres and sums while it is built, reused from grid to
// grid; the tree receives exact copies.
struct TreeParts {
    std::vector<QuadTreeNode> nodes;
    std::vector<double> centres;
    std::vector<CountSums> sums;
};

// The cells of one level below a node, before they join the tree.
struct Cells {
    std::vector<QuadTreeNode> nodes;
    std::vector<double> centres;
    std::vector<std::pair<size_t, size_t>> ranges;
    std::vector<std::pair<std::vector<double>, std::vector<double>>> bounds;
};

// Splits one grid depth first from an explicit stack, permuting order_ so that each node's rows
// stay one contiguous range of it.
class TreeBuilder {
public:
    TreeBuilder(const Matrix<double>& rows, const AlociQuadTree& tree, TreeParts& parts, uint64_t nmin)
        : rows_(rows), tree_(tree), parts_(parts), nmin_(nmin), d_(rows.cols), order_(rows.rows) {
        for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    }

    void build(const std::vector<double>& lo, const std::vector<double>& hi) {
        // The root is node 0 at level -1 and holds all rows; it is split whatever nmin is, and its
        // children are at level 0.
        QuadTreeNode root;
        root.count = order_.size();
        root.level = -1;
        parts_.nodes.push_back(root);
        for (size_t j = 0; j < d_; ++j) {
            // The cube's centre moved by the shift and wrapped back into [m, m + wd].
            const double m = tree_.min_corner[j], s = tree_.shift[j], wd = tree_.widths[j];
            parts_.centres.push_back(s < wd * 0.5 ? (m + s) + wd * 0.5 : (m + s) - wd * 0.5);
        }
        std::vector<PendingSplit> stack;
        stack.push_back({0, 0, order_.size(), lo, hi, 0});
        CancelToken* token = current_cancel_token();
        size_t steps = 0;
        while (!stack.empty()) {
            // Polled every 1024 nodes; cancelling throws rather than returning a partial tree.
            if ((++steps & 1023) == 0 && token->is_set()) throw ComputeError("interrupted");
            PendingSplit work = std::move(stack.back());
            stack.pop_back();
            split(work, stack);
        }
    }

private:
    // Rows the cell test can never separate: equal within 1e-15, or with
    // bit-equal normalised positions in every dimension.
    bool inseparable(size_t begin, size_t end) const {
        const double* first = rows_.row(order_[begin]);
        // same_position is tested only above nmin rows, and the loop stops once both tests have
        // failed; a lone row is always inseparable.
        bool close = true, same_position = end - begin > nmin_;
        for (size_t r = begin + 1; r < end && (close || same_position); ++r) {
            const double* row = rows_.row(order_[r]);
            for (size_t j = 0; j < d_; ++j) {
                if (std::fabs(row[j] - first[j]) > 1e-15) close = false;
                // Bit-equal positions give bit-equal results in every upper_half test, at every
                // level.
                if (std::bit_cast<uint64_t>(position(row[j], j)) != std::bit_cast<uint64_t>(position(first[j], j)))
                    same_position = false;
            }
        }
        return close || same_position;
    }

    double position(double x, size_t j) const {
        return ((x + tree_.shift[j]) - tree_.min_corner[j]) / tree_.widths[j];
    }

    void add_centre(const std::vector<double>& low, const std::vector<double>& high, std::vector<double>& out) const {
        for (size_t i = 0; i < d_; ++i) {
            // Wrapped by one width past the high corner, as upper_half wraps positions by keeping
            // only fractions.
            double c = tree_.shift[i] + (low[i] * 0.5 + high[i] * 0.5);
            if (c > tree_.min_corner[i] + tree_.widths[i]) c -= tree_.widths[i];
            out.push_back(c);
        }
    }

    void split(PendingSplit& work, std::vector<PendingSplit>& stack) {
        Cells cells;
        // One leaf at the level the children would have, with no range, so it is never split
        // again.
        if (inseparable(work.begin, work.end)) {
            QuadTreeNode leaf;
            leaf.count = work.end - work.begin;
            leaf.level = work.level;
            cells.nodes.push_back(leaf);
            add_centre(work.low, work.high, cells.centres);
        } else {
            halve(work.begin, work.end, 0, work.level, 0, work.low, work.high, cells);
        }
        // The children join the tree side by side.
        const size_t first = parts_.nodes.size();
        parts_.nodes[work.node].first_child = first;
        parts_.nodes[work.node].child_count = cells.nodes.size();
        // Appended after the parent, so every node precedes its descendants, as fill_sums needs.
        parts_.nodes.insert(parts_.nodes.end(), cells.nodes.begin(), cells.nodes.end());
        parts_.centres.insert(parts_.centres.end(), cells.centres.begin(), cells.centres.end());
        if (cells.ranges.empty()) return;  // the inseparable rows' leaf
        // 2^l beyond the double range places every row in the lower half: no
        // cell is split past it.
        const bool deeper = std::isfinite(std::ldexp(1.0, static_cast<int>(std::min<int64_t>(work.level + 1, 2000))));
        for (size_t c = 0; c < cells.nodes.size(); ++c) {
            // Last in, first out: the last cell pushed is built first.
            if (cells.nodes[c].count > nmin_ && deeper)
                stack.push_back({first + c, cells.ranges[c].first, cells.ranges[c].second,
                                 std::move(cells.bounds[c].first), std::move(cells.bounds[c].second), work.level + 1});
        }
    }

    // The dimension steps of one level: the range split along dimension j,
    // lower part first; at j = d one cell per non-empty halving. Recursion
    // per dimension: at most d <= 32 deep.
    void halve(size_t begin, size_t end, size_t j, int64_t level, uint64_t code, std::vector<double>& low,
               std::vector<double>& high, Cells& out) {
        if (begin == end) return;
        if (j == d_) {
            QuadTreeNode cell;
            cell.code = code;
            cell.count = end - begin;
            cell.level = level;
            out.nodes.push_back(cell);
            add_centre(low, high, out.centres);
            out.ranges.emplace_back(begin, end);
            out.bounds.emplace_back(low, high);
            return;
        }
        // Partition: order_[begin, p) lies in the lower half and order_[q, end) in the upper; a
        // lower row found at q - 1 is swapped forward.
        size_t p = begin, q = end;
        while (p < q) {
            if (!tree_.upper_half(rows_(order_[p], j), j, level)) {
                ++p;
            } else {
                if (!tree_.upper_half(rows_(order_[q - 1], j), j, level)) {
                    std::swap(order_[p], order_[q - 1]);
                    ++p;
                }
                --q;
            }
        }
        if (p > begin) {
            const double saved = high[j];
            // low and high are shared by the whole recursion, hence the restore after each half.
            high[j] = high[j] * 0.5 + low[j] * 0.5;
            halve(begin, p, j + 1, level, code, low, high, out);
            high[j] = saved;
        }
        if (p < end) {
            const double saved = low[j];
            low[j] = low[j] * 0.5 + high[j] * 0.5;
            // Bit j marks the upper half; bit 0, decided first, varies slowest in the order cells
            // are emitted.
            halve(p, end, j + 1, level, code | (uint64_t{1} << j), low, high, out);
            low[j] = saved;
        }
    }

    const Matrix<double>& rows_;
    const AlociQuadTree& tree_;
    TreeParts& parts_;
    uint64_t nmin_;
    size_t d_;
    std::vector<size_t> order_;
};

}  // namespace

bool AlociQuadTree::upper_half(double x, size_t j, int64_t level) const {
    // The fraction of 2^level times the position is above 0.5 for the upper half: position 0.75 is
    // upper at level 0 (t = 0.75) but lower at level 1 (t = 1.5, fraction exactly 0.5). Positions
    // past 1 wrap.
    const double t = std::ldexp(1.0, static_cast<int>(std::min<int64_t>(level, 2000))) *
                     (((x + shift[j]) - min_corner[j]) / widths[j]);
    return t - std::floor(t) > 0.5;
}

namespace {

// The child of `node` that holds `position` at `level`, or null.
const QuadTreeNode* child_towards(const AlociQuadTree& tree, const QuadTreeNode& node,
                                  std::span<const double> position, int64_t level) {
    if (node.child_count == 0) return nullptr;
    uint64_t code = 0;
    for (size_t j = 0; j < position.size(); ++j)
        if (tree.upper_half(position[j], j, level)) code |= uint64_t{1} << j;
    // Only non-empty cells exist, so no child may match.
    for (const QuadTreeNode& child : tree.children(node))
        if (child.code == code) return &child;
    return nullptr;
}

}  // namespace

const QuadTreeNode& AlociQuadTree::find_cell(std::span<const double> position, int64_t level) const {
    const QuadTreeNode* node = &root();
    // Stops at a leaf or a missing cell and returns the deepest node reached; level -1 gives the
    // root.
    for (int64_t s = 0; s <= level; ++s) {
        const QuadTreeNode* next = child_towards(*this, *node, position, s);
        if (!next) break;
        node = next;
    }
    return *node;
}

std::vector<const QuadTreeNode*> AlociQuadTree::path(std::span<const double> position) const {
    // out[l + 1] is the cell of level l.
    std::vector<const QuadTreeNode*> out{&root()};
    for (int64_t s = 0;; ++s) {
        const QuadTreeNode* next = child_towards(*this, *out.back(), position, s);
        if (!next) return out;
        out.push_back(next);
    }
}

int64_t AlociQuadTree::max_level() const {
    int64_t deepest = -1;
    for (const QuadTreeNode& v : nodes) deepest = std::max(deepest, v.level);
    return deepest;
}

namespace {

CountSums sums_below(const CountSums* sums, const QuadTreeNode& node, int64_t k) {
    // k below 1 reads the node's own counts and k past its height reads the deepest entry, so a
    // leaf keeps counting itself at every depth below it.
    const size_t height = node.sums_count - 1;
    return sums[node.sums_first + (k < 1 ? 0 : std::min<size_t>(static_cast<size_t>(k), height))];
}

// Every node's sums. Children come after their parent in the node vector,
// so a backward sweep meets them first.
void fill_sums(TreeParts& parts) {
    for (size_t i = parts.nodes.size(); i-- > 0;) {
        QuadTreeNode& node = parts.nodes[i];
        const std::span<const QuadTreeNode> children(parts.nodes.data() + node.first_child, node.child_count);
        const unsigned __int128 count = node.count;
        size_t height = 0;
        for (const QuadTreeNode& c : children) height = std::max(height, c.sums_count);
        node.sums_first = parts.sums.size();
        node.sums_count = height + 1;
        // Entry 0 is the node's own count squared and cubed, in 128 bits. A node of 5 rows with
        // leaf children of 3 and 2 rows gets (25, 125), then (13, 35).
        parts.sums.push_back({count * count, count * count * count});
        for (size_t k = 1; k <= height; ++k) {
            CountSums sum{0, 0};
            for (const QuadTreeNode& c : children) {
                // Read through data() on each call, since push_back may move the sums.
                const CountSums part = sums_below(parts.sums.data(), c, static_cast<int64_t>(k - 1));
                sum.first += part.first;
                sum.second += part.second;
            }
            parts.sums.push_back(sum);
        }
    }
}

}  // namespace

unsigned __int128 AlociQuadTree::sum_squared_counts(const QuadTreeNode& node, int64_t k) const {
    return sums_below(sums.data(), node, k).first;
}
unsigned __int128 AlociQuadTree::sum_cubed_counts(const QuadTreeNode& node, int64_t k) const {
    return sums_below(sums.data(), node, k).second;
}

namespace {

// Bytes one grid holds: its vectors, its nodes, their centres and sums.
size_t grid_bytes(const AlociQuadTree& tree) {
    // shift, min_corner and widths: d doubles each.
    return sizeof(AlociQuadTree) + 3 * tree.shift.size() * sizeof(double) +
           tree.nodes.size() * sizeof(QuadTreeNode) + tree.centres.size() * sizeof(double) +
           tree.sums.size() * sizeof(CountSums);
}

// Refuses g grids like `first` (shifted grids are of the same make) with
// MemoryError when they cannot fit, before the others are built.
void require_grids_fit(uint64_t g, const AlociQuadTree& first) {
    const size_t each = grid_bytes(first);
    // each is positive, so the division is defined. The first test keeps g * each from
    // overflowing; the second tries one block for the g - 1 grids still to build.
    if (g > static_cast<uint64_t>(PTRDIFF_MAX) / each || !can_allocate(static_cast<size_t>(g - 1) * each))
        throw std::bad_alloc();
}

}  // namespace

std::vector<AlociQuadTree> build_aloci_grids(const Matrix<double>& rows, uint64_t nmin, uint64_t g,
                                             std::optional<uint64_t> seed, std::pmr::memory_resource& memory) {
    const size_t d = rows.cols;
    std::vector<double> lo, hi;
    bounding_cube(rows, lo, hi);
    // Without a seed the generator starts from 0, so unseeded runs draw the same shifts.
    ChaCha12 generator = ChaCha12::from_seed(seed.value_or(0));
    CancelToken* token = current_cancel_token();
    std::vector<AlociQuadTree> grids;
    TreeParts parts;
    for (uint64_t k = 0; k < g; ++k) {
        if (token->is_set()) throw ComputeError("interrupted");
        AlociQuadTree tree(&memory);
        tree.shift.assign(d, 0.0);
        tree.min_corner.assign(lo.begin(), lo.end());
        tree.widths.resize(d);
        // After bounding_cube the sides equal w up to rounding; a side of 0, where all rows
        // coincide, gets width 1.0.
        for (size_t j = 0; j < d; ++j) tree.widths[j] = hi[j] - lo[j] > 0 ? hi[j] - lo[j] : 1.0;
        // Grid 0 is unshifted; each later grid draws once per dimension of positive side.
        if (k > 0)
            for (size_t j = 0; j < d; ++j) {
                const double e = hi[j] - lo[j];
                require(!std::isinf(e) && !std::isnan(e), "called `Result::unwrap()` on an `Err` value");
                // Coinciding rows (side 0): no room to shift, so no draw.
                if (e <= 0) continue;
                const uint64_t u = generator.next_u64();
                // The top 52 bits make a multiple of 2^-52 in [0, 1), so the shift lies in [0, e).
                tree.shift[j] = (static_cast<double>(u >> 12) * 0x1p-52) * e;
            }
        // Reused from grid to grid: clearing keeps the capacity.
        parts.nodes.clear();
        parts.centres.clear();
        parts.sums.clear();
        TreeBuilder(rows, tree, parts, nmin).build(lo, hi);
        fill_sums(parts);
        tree.nodes.assign(parts.nodes.begin(), parts.nodes.end());
        tree.centres.assign(parts.centres.begin(), parts.centres.end());
        tree.sums.assign(parts.sums.begin(), parts.sums.end());
        // The first grid's size stands for all g grids before the rest are built.
        if (k == 0 && g > 1) {
            require_grids_fit(g, tree);
            grids.reserve(static_cast<size_t>(g));
        }
        grids.push_back(std::move(tree));
    }
    return grids;
}

}  // namespace vesk::outlier
