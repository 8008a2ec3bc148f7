#include "search/covertree/construct.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "search/point_distance.hpp"

namespace vesk::search {

double power_by_squaring(double x, int32_t n) {
    const bool reciprocal = n < 0;
    int64_t b = n;
    double r = 1.0;
    for (;;) {
        if (b & 1) r *= x;
        b /= 2;
        if (b == 0) break;
        x *= x;
    }
    return reciprocal ? 1.0 / r : r;
}

namespace {

// ln of the smallest normal float64: the lowest level sits there.
constexpr double ln_smallest_normal = -708.3964185322641;

// A float64 to a 32-bit level, saturating, NaN giving 0.
int32_t to_level(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

template <class T, class Metric>
class CoverBuilder {
public:
    using Pair = CoverLeaf<T>;  // a point and its distance from the point being built

    CoverBuilder(const MatrixView<T>& data, const Metric& metric, double expansion, std::vector<CoverNode<T>>& nodes)
        : data_(data), metric_(metric), expansion_(expansion), ln_expansion_(std::log(expansion)), nodes_(nodes) {
        min_level_ = to_level(std::ceil(ln_smallest_normal / ln_expansion_));
    }

    uint32_t leaf(uint64_t p, std::vector<Pair>&& s, T max_dist, T parent_dist) {
        const auto id = static_cast<uint32_t>(nodes_.size());
        CoverNode<T> node;
        node.leaves = std::move(s);
        node.point = p;
        node.max_dist = max_dist;
        node.parent_dist = parent_dist;
        nodes_.push_back(std::move(node));
        return id;
    }

    // The subtree of p over the points of s (their distances from p) at
    // levels up to max_level; returns its top node. The depth of the tree
    // follows the spread of the distances (one level per factor of the
    // expansion constant, thousands of levels for rows spread from 1e-300
    // to 1e300), so the subtrees wait on an explicit stack instead of the
    // call stack. They are built in the order a recursion would take: a
    // node, its self child's subtree, then its groups' subtrees in order,
    // so nodes are numbered in pre-order.
    uint32_t construct(uint64_t p, int32_t max_level, std::vector<Pair> s, T x) {
        const auto top = static_cast<uint32_t>(nodes_.size());
        std::vector<Task> stack;
        stack.push_back({p, max_level, std::move(s), x, no_parent, false});
        while (!stack.empty()) {
            Task task = std::move(stack.back());
            stack.pop_back();
            if (task.groups) {
                expand_groups(stack, task.parent, task.level, std::move(task.s));
                continue;
            }
            const uint32_t id = construct_node(stack, task);
            if (task.parent != no_parent) nodes_[task.parent].children.push_back(id);
        }
        return top;
    }

private:
    static constexpr uint32_t no_parent = UINT32_MAX;

    // Pending work: the subtree of p over s below node `parent` (its next
    // child), or, with `groups`, the grouping of node `parent`'s far points
    // s at level `level`, due once its self child's subtree is built.
    struct Task {
        uint64_t p;
        int32_t level;  // max_level of a subtree
        std::vector<Pair> s;
        T x;
        uint32_t parent;
        bool groups;
    };

    // One node of the subtree of task.p: a leaf, or a node whose self child
    // and groups are left on the stack (self child on top). Returns it.
    uint32_t construct_node(std::vector<Task>& stack, Task& task) {
        throw_if_cancelled();
        const uint64_t p = task.p;
        int32_t max_level = task.level;
        std::vector<Pair>& s = task.s;
        const T x = task.x;
        // The radius of the subtree. NaN distances (rows the metric cannot
        // measure) bound nothing and are left out, so that one such row
        // does not disable the pruning of every subtree above it.
        T h = T(0);
        for (const Pair& e : s)
            if (e.distance > h) h = e.distance;
        if (s.empty() || h <= T(0)) return leaf(p, std::move(s), h, x);
        std::vector<Pair> far;
        int32_t t = 0;
        // Levels with nothing beyond their threshold add no node.
        for (;;) {
            t = std::min(to_level(std::ceil(std::log(static_cast<double>(h)) / ln_expansion_) - 1.0), max_level);
            if (t <= min_level_) return leaf(p, std::move(s), h, x);
            const T threshold = static_cast<T>(power_by_squaring(expansion_, t));
            if (std::isinf(threshold) && t > 0) {
                // No distance exceeds an infinite threshold (an infinite
                // h comes from rows that overflow the metric), so none of
                // these levels adds a node: go straight to the highest
                // level whose threshold is finite instead of counting down
                // from the top level one by one.
                max_level = highest_finite_level(t);
                continue;
            }
            for (size_t i = 0; i < s.size();) {
                if (s[i].distance > threshold) {
                    far.push_back(s[i]);
                    s[i] = s.back();
                    s.pop_back();
                } else {
                    ++i;
                }
            }
            if (!far.empty()) break;
            max_level = t - 1;
        }

        const auto id = static_cast<uint32_t>(nodes_.size());
        {
            CoverNode<T> node;
            node.point = p;
            node.max_dist = h;
            node.parent_dist = x;
            nodes_.push_back(std::move(node));
        }
        stack.push_back({p, t, std::move(far), T(0), id, true});
        if (!s.empty()) stack.push_back({p, t - 1, std::move(s), T(0), id, false});
        return id;
    }

    // Groups node id's far points at level t: a group without members
    // becomes a leaf of the node now, the others subtrees left on the stack
    // so that the first group's is built first.
    void expand_groups(std::vector<Task>& stack, uint32_t id, int32_t t, std::vector<Pair> far) {
        const T e = static_cast<T>(power_by_squaring(expansion_, t - 1));
        std::vector<Group> groups = group_far_points(std::move(far), e);
        if (groups.size() >= 2) reassign_loose_members(groups, e);
        const size_t first = stack.size();
        for (Group& g : groups) {
            if (!g.members.empty())
                stack.push_back({g.leader, t - 1, std::move(g.members), g.leader_distance, id, false});
            else
                nodes_[id].leaves.push_back({g.leader, g.leader_distance});
        }
        std::reverse(stack.begin() + static_cast<ptrdiff_t>(first), stack.end());
    }

    // The highest level below `t` whose threshold, rounded to T, is finite.
    int32_t highest_finite_level(int32_t t) const {
        const double top = std::log(static_cast<double>(std::numeric_limits<T>::max())) / ln_expansion_;
        int32_t level = std::min<int32_t>(t - 1, to_level(std::floor(top) + 2.0));
        while (std::isinf(static_cast<T>(power_by_squaring(expansion_, level)))) --level;
        return level;
    }

    struct Group {
        uint64_t leader;
        T leader_distance;  // from the parent's point
        std::vector<Pair> members;
        std::vector<Pair> extra;
    };

    T distance(uint64_t a, uint64_t b) const {
        return metric_.compute(std::span<const T>(data_.row(a), data_.cols), std::span<const T>(data_.row(b), data_.cols));
    }

    // The last far point leads a group of every far point within e of it;
    // repeated until none is left.
    std::vector<Group> group_far_points(std::vector<Pair> far, T e) const {
        std::vector<Group> groups;
        while (!far.empty()) {
            throw_if_cancelled();  // a pass over the far points per group
            const Pair g = far.back();
            far.pop_back();
            Group group{g.point, g.distance, {}, {}};
            for (size_t i = 0; i < far.size();) {
                const T d = distance(g.point, far[i].point);
                if (d <= e) {
                    group.members.push_back({far[i].point, d});
                    far[i] = far.back();
                    far.pop_back();
                } else {
                    ++i;
                }
            }
            groups.push_back(std::move(group));
        }
        return groups;
    }

    // A member farther than e / 2 from its leader moves to a strictly
    // nearer leader within e, when there is one.
    void reassign_loose_members(std::vector<Group>& groups, T e) const {
        const T half = e / T(2);
        for (size_t gi = 0; gi < groups.size(); ++gi) {
            std::vector<Pair>& members = groups[gi].members;
            for (size_t j = members.size(); j-- > 0;) {
                const Pair m = members[j];
                if (m.distance <= half) continue;
                throw_if_cancelled();  // a pass over the groups per member
                size_t best = gi;
                T best_distance = m.distance;
                for (size_t gj = 0; gj < groups.size(); ++gj) {
                    if (gj == gi) continue;
                    const T d = distance(groups[gj].leader, m.point);
                    if (d < best_distance && d <= e) {
                        best = gj;
                        best_distance = d;
                    }
                }
                if (best == gi) continue;
                members[j] = members.back();
                members.pop_back();
                groups[best].extra.push_back({m.point, best_distance});
            }
        }
        for (Group& g : groups) {
            g.members.insert(g.members.end(), g.extra.begin(), g.extra.end());
            std::vector<Pair>().swap(g.extra);
        }
    }

    const MatrixView<T>& data_;
    const Metric& metric_;
    double expansion_;
    double ln_expansion_;
    int32_t min_level_ = 0;
    std::vector<CoverNode<T>>& nodes_;
};

template <class T>
void cover_tree_spans(CoverTreeNodes<T>& tree, const std::vector<uint8_t>& repeats);

// Lays out tree.subtree_points and tree.regions from the nodes, then the
// searches' flat arrays.
template <class T>
void cover_tree_regions(CoverTreeNodes<T>& tree) {
    const size_t count = tree.nodes.size();
    // Nodes are numbered in pre-order, so node c's subtree is the nodes
    // [c, after[c]) and its children follow one another.
    std::vector<uint32_t> after(count);
    for (size_t c = count; c-- > 0;) {
        const CoverNode<T>& node = tree.nodes[c];
        uint32_t next = static_cast<uint32_t>(c + 1);
        for (const uint32_t child : node.children) {
            require(child == next, "cover tree nodes not in pre-order");
            next = after[child];
        }
        after[c] = next;
    }
    tree.regions.assign(count, CoverRegion{});
    tree.subtree_points.clear();
    tree.subtree_points.reserve(tree.points);
    std::vector<uint8_t> repeats(count, 0);  // the node's point is its parent's
    for (size_t c = 0; c < count; ++c) {
        const CoverNode<T>& node = tree.nodes[c];
        for (const uint32_t child : node.children) repeats[child] = tree.nodes[child].point == node.point;
        CoverRegion& r = tree.regions[c];
        r.begin = static_cast<uint32_t>(tree.subtree_points.size());
        if (!repeats[c]) tree.subtree_points.push_back(static_cast<uint32_t>(node.point));
        for (const CoverLeaf<T>& leaf : node.leaves) tree.subtree_points.push_back(static_cast<uint32_t>(leaf.point));
        r.keyed = tree.subtree_points.size() > r.begin;
    }
    require(tree.subtree_points.size() == tree.points, "cover tree does not hold every point once");
    for (size_t c = 0; c < count; ++c)
        tree.regions[c].end = after[c] == count ? static_cast<uint32_t>(tree.points) : tree.regions[after[c]].begin;
    cover_tree_spans(tree, repeats);
}

// Lays out tree.spans, tree.links and tree.leaf_distance from the nodes and
// their regions; repeats[c]: node c's point is its parent's.
template <class T>
void cover_tree_spans(CoverTreeNodes<T>& tree, const std::vector<uint8_t>& repeats) {
    const size_t count = tree.nodes.size();
    tree.spans.assign(count, CoverSpan{});
    tree.links.clear();
    tree.links.reserve(count > 0 ? count - 1 : 0);
    tree.leaf_distance.assign(tree.points, T(0));
    for (size_t c = 0; c < count; ++c) {
        const CoverNode<T>& node = tree.nodes[c];
        CoverSpan& span = tree.spans[c];
        span.links_begin = static_cast<uint32_t>(tree.links.size());
        for (const uint32_t child : node.children) {
            const CoverNode<T>& h = tree.nodes[child];
            const uint32_t position = repeats[child] ? CoverLink<T>::repeats_parent : tree.regions[child].begin;
            tree.links.push_back({h.parent_dist, h.max_dist, child, position});
        }
        span.links_end = static_cast<uint32_t>(tree.links.size());
        span.leaves_begin = tree.regions[c].begin + (repeats[c] ? 0u : 1u);
        span.leaves_end = span.leaves_begin + static_cast<uint32_t>(node.leaves.size());
        for (size_t j = 0; j < node.leaves.size(); ++j) tree.leaf_distance[span.leaves_begin + j] = node.leaves[j].distance;
    }
}

}  // namespace

template <class T>
CoverTreeNodes<T> cover_tree_build(const MatrixView<T>& data, const DistanceMetric<T>& metric, Pcg32& generator) {
    const auto intrinsic_dim = static_cast<double>(data.cols);
    if (!(intrinsic_dim > 0.0) || !std::isfinite(intrinsic_dim) || !std::isnormal(intrinsic_dim))
        throw InternalFault("intrinsic_dim must be positive finite");
    const double expansion = std::pow(1.5, 1.0 / std::sqrt(intrinsic_dim));
    const size_t n = data.rows;
    if (n == 0) throw InternalFault("Data set must contain at least one point.");
    if (n > UINT32_MAX) throw InternalFault("Data set size exceeds the capacity of 32-bit node numbers");
    // The root: least summed distance to a sample of no rows, so row 0.
    const std::vector<size_t> sample = sample_distinct_indices(generator, n, 0);
    const uint64_t root = 0;
    (void)sample;
    if (!(expansion > 1.0)) throw InternalFault("Expansion must be > 1");

    CoverTreeNodes<T> tree;
    tree.points = n;
    with_inline_metric(metric, [&](const auto& m) {
        CoverBuilder<T, std::decay_t<decltype(m)>> builder(data, m, expansion, tree.nodes);
        std::vector<CoverLeaf<T>> list;
        list.reserve(n - 1);
        for (size_t i = 0; i < n; ++i)
            if (i != root)
                list.push_back({i, m.compute(std::span<const T>(data.row(root), data.cols),
                                             std::span<const T>(data.row(i), data.cols))});
        if (list.empty())
            builder.leaf(root, {}, T(0), T(0));
        else
            builder.construct(root, INT32_MAX, std::move(list), T(0));
    });
    cover_tree_regions(tree);
    // The flat arrays hold the children and leaves from here on.
    for (CoverNode<T>& node : tree.nodes) {
        std::vector<uint32_t>().swap(node.children);
        std::vector<CoverLeaf<T>>().swap(node.leaves);
    }
    return tree;
}

template CoverTreeNodes<float> cover_tree_build<float>(const MatrixView<float>&, const DistanceMetric<float>&, Pcg32&);
template CoverTreeNodes<double> cover_tree_build<double>(const MatrixView<double>&, const DistanceMetric<double>&,
                                                         Pcg32&);

}  // namespace vesk::search
