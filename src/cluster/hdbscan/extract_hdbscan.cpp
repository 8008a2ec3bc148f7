// HDBSCAN clusters from the merge history: the history is replayed into a
// condensed tree (sides smaller than min_cluster_size are not clusters;
// their points fall out of the cluster they join), clusters are selected
// by excess of mass, and every point gets its GLOSH score against the
// smallest reference distance below its node.
//
// Condensed nodes live in one arena; a node is always made after its
// children, so arena order is a bottom-up order of the tree.
#include <cmath>
#include <limits>
#include <optional>

#include "api/errors.hpp"
#include "cluster/hdbscan/extraction.hpp"

namespace vesk::hdbscan {

namespace {

constexpr size_t no_node = std::numeric_limits<size_t>::max();

template <class T>
struct CondensedNode {
    std::vector<uint64_t> members;  // points of this node and of none of its children
    std::vector<size_t> children;   // none, or two arena indices
    T distance;
    T reference_distance;
    T lambda_sum;
    uint64_t child_points = 0;

    T own_stability() const {
        return lambda_sum - static_cast<T>(members.size() + child_points) / distance;
    }
};

template <class T>
class CondensedTree {
public:
    CondensedTree(const HdbscanHierarchy<T>& record, uint64_t min_cluster_size)
        : core_(record.core_distances), n_(record.core_distances.size()), mcs_(min_cluster_size) {
        const auto& h = record.history;
        pending_.assign(h.rows(), no_node);
        for (size_t r = 0; r < h.rows(); ++r) pending_[r] = merge(h.idx1[r], h.idx2[r], h.distance[r]);
    }

    std::vector<CondensedNode<T>> nodes;
    // The nodes no later row took in, by ascending cluster id.
    std::vector<size_t> remaining() const {
        std::vector<size_t> out;
        for (size_t k : pending_)
            if (k != no_node) out.push_back(k);
        return out;
    }

private:
    size_t take(uint64_t id) {
        if (id < n_) return no_node;
        const size_t k = pending_.at(id - n_);
        require(k != no_node, "cluster must exist");
        pending_[id - n_] = no_node;
        return k;
    }

    bool big(uint64_t id, size_t k, T d) const {
        if (k != no_node) return !nodes[k].children.empty() || nodes[k].members.size() >= mcs_;
        return mcs_ == 1 && core_.at(id) <= d;
    }

    size_t leaf(uint64_t p) {
        const T c = core_[p];
        nodes.push_back({{p}, {}, c, c, T(1) / c, 0});
        return nodes.size() - 1;
    }

    void take_point(size_t x, uint64_t p, T d) {
        auto& node = nodes[x];
        node.members.push_back(p);
        node.distance = d;
        node.reference_distance = d;
        node.lambda_sum += T(1) / d;
    }

    void absorb(size_t x, size_t s, T d) {  // merge_condensed_nodes
        auto& node = nodes[x];
        auto& small = nodes[s];
        node.members.insert(node.members.end(), small.members.begin(), small.members.end());
        node.distance = d;
        node.reference_distance = std::fmin(node.reference_distance, small.reference_distance);
        node.lambda_sum += static_cast<T>(small.members.size()) / d;
        std::vector<uint64_t>().swap(small.members);
    }

    size_t merge(uint64_t a, uint64_t b, T d) {
        size_t ka = take(a), kb = take(b);
        const bool big_a = big(a, ka, d), big_b = big(b, kb, d);
        if (big_a && big_b) {
            if (kb == no_node) kb = leaf(b);
            if (ka == no_node) ka = leaf(a);
            const auto points = [&](size_t k) { return nodes[k].members.size() + nodes[k].child_points; };
            const uint64_t child_points = points(kb) + points(ka);
            const T ref = std::fmin(nodes[kb].reference_distance, nodes[ka].reference_distance);
            nodes.push_back({{}, {kb, ka}, d, ref, static_cast<T>(child_points) / d, child_points});
            return nodes.size() - 1;
        }
        if (big_a || big_b) {
            const uint64_t big_id = big_a ? a : b, small_id = big_a ? b : a;
            size_t x = big_a ? ka : kb;
            const size_t s = big_a ? kb : ka;
            // A big single point beside a small one (possible only with a
            // NaN core distance) becomes its leaf first.
            if (x == no_node) x = leaf(big_id);
            if (s == no_node)
                take_point(x, small_id, d);
            else
                absorb(x, s, d);
            return x;
        }
        size_t x;
        if (ka == no_node && kb == no_node) {
            nodes.push_back({{a, b}, {}, d, d, T(0), 0});
            x = nodes.size() - 1;
        } else if (kb == no_node) {
            x = ka;
            nodes[x].members.push_back(b);
        } else if (ka == no_node) {
            x = kb;
            nodes[x].members.push_back(a);
        } else {
            x = kb;
            absorb(x, ka, d);
        }
        auto& node = nodes[x];
        node.distance = d;
        node.reference_distance = d;
        node.lambda_sum = static_cast<T>(node.members.size() + node.child_points) / d;
        return x;
    }

    const std::vector<T>& core_;
    const uint64_t n_;
    const uint64_t mcs_;
    std::vector<size_t> pending_;  // arena index of cluster n + r, or no_node
};

// The signed stability of every node (children before parents in the
// arena): own stability when it beats the summed stabilities below, else
// minus that sum.
template <class T>
std::vector<T> subtree_stabilities(const std::vector<CondensedNode<T>>& nodes) {
    std::vector<T> s(nodes.size());
    for (size_t k = 0; k < nodes.size(); ++k) {
        T sum = -T(0);
        for (size_t c : nodes[k].children) sum += std::fabs(s[c]);
        const T own = nodes[k].own_stability();
        s[k] = own > sum ? own : -sum;
    }
    return s;
}

template <class T>
class Selection {
public:
    Selection(std::vector<CondensedNode<T>>& nodes, const std::vector<T>& core, bool hierarchical)
        : nodes_(nodes), core_(core), hierarchical_(hierarchical), stability_(subtree_stabilities(nodes)) {
        out.glosh.assign(core.size(), T(0));
    }

    HdbscanClusters<T> out;

    // select_eom_clusters and emit_condensed_node, with an explicit stack.
    void select_root(size_t root) {
        stack_.push_back(enter(root, Kind::select, no_node, false));
        while (!stack_.empty()) {
            Frame& f = stack_.back();
            const auto& children = nodes_[f.node].children;
            if (f.next < children.size()) {
                const size_t c = children[f.next++];
                // Below a selected node everything goes to it.
                const bool inside = f.kind == Kind::select ? f.selected : f.inside;
                const size_t target = f.target;
                if (inside)
                    stack_.push_back(enter(c, Kind::emit, target, true));
                else if (keeps(c))
                    stack_.push_back(enter(c, Kind::select, target, true));
                else
                    stack_.push_back(enter(c, Kind::emit, target, false));
                continue;
            }
            const T m = f.m;
            if (f.kind == Kind::select) score(f.target, m);
            std::vector<size_t>().swap(nodes_[f.node].children);
            stack_.pop_back();
            if (!stack_.empty()) stack_.back().m = std::fmin(stack_.back().m, m);
        }
    }

private:
    enum class Kind { select, emit };
    struct Frame {
        size_t node;
        Kind kind;
        size_t target;  // the emitted node this frame's points go to
        bool selected;  // select: called under a selected node
        bool inside;    // emit: everything below goes to the target
        size_t next = 0;
        T m;
    };

    bool keeps(size_t c) const { return stability_[c] >= T(0) || std::isnan(stability_[c]); }

    // Select: emits the node (linked under `parent`); emit: hands its
    // members to `parent`.
    Frame enter(size_t k, Kind kind, size_t parent, bool flag) {
        auto& node = nodes_[k];
        if (kind == Kind::emit) {
            auto& into = out.hierarchy.nodes[parent].members;
            into.insert(into.end(), node.members.begin(), node.members.end());
            std::vector<uint64_t>().swap(node.members);
            return {k, kind, parent, false, flag, 0, node.reference_distance};
        }
        auto& list = out.hierarchy.nodes;
        list.push_back({std::move(node.members), {}, node.distance});
        const size_t index = list.size() - 1;
        if (hierarchical_ && parent != no_node)
            list[parent].children.push_back(index);
        else
            out.hierarchy.roots.push_back(index);
        return {k, kind, index, flag, false, 0, node.reference_distance};
    }

    void score(size_t index, T m) {
        for (uint64_t p : out.hierarchy.nodes[index].members) {
            const T c = core_[p];
            const T e = c < m ? m : c;
            out.glosh[p] = e > T(0) ? T(1) - m / e : T(0);
        }
    }

    std::vector<CondensedNode<T>>& nodes_;
    const std::vector<T>& core_;
    const bool hierarchical_;
    const std::vector<T> stability_;
    std::vector<Frame> stack_;
};

}  // namespace

template <class T>
HdbscanClusters<T> extract_hdbscan(const HdbscanHierarchy<T>& record, uint64_t min_cluster_size, bool hierarchical) {
    require(min_cluster_size > 0, "min_cluster_size must be positive");
    require_equal(record.core_distances.size(), record.history.rows() + 1, "core_distances length must match points");
    CondensedTree<T> tree(record, min_cluster_size);
    const std::vector<size_t> roots = tree.remaining();
    Selection<T> selection(tree.nodes, record.core_distances, hierarchical);
    for (size_t root : roots) selection.select_root(root);
    return std::move(selection.out);
}

template HdbscanClusters<float> extract_hdbscan<float>(const HdbscanHierarchy<float>&, uint64_t, bool);
template HdbscanClusters<double> extract_hdbscan<double>(const HdbscanHierarchy<double>&, uint64_t, bool);

}  // namespace vesk::hdbscan
