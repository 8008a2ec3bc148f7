/*
 * Replays a pointer representation into a merge history: points are sorted by height, and each
 * point's pointer joins the current clusters of the point and its target, one row per join. Node
 * ids follow the history numbering, leaves 0..n-1 and the k-th merge n+k, so a union-find over all
 * 2n-1 ids gives any point's current cluster.
 */
#include "cluster/hierarchical/pointer.hpp"

#include <algorithm>
#include <cmath>

#include "cluster/hierarchical/union_find.hpp"

namespace vesk::hierarchical {

template <class T>
void sort_pointer_order(std::vector<uint64_t>& points, const std::vector<T>& lambda) {
    // A strict total order, so any sort gives the one result.
    std::sort(points.begin(), points.end(), [&](uint64_t a, uint64_t b) {
        const T la = lambda.at(a), lb = lambda.at(b);
        const bool na = std::isnan(la), nb = std::isnan(lb);
        // When exactly one height is NaN, a goes first only if b's is the NaN, so NaN heights sort
        // after every number.
        if (na != nb) return nb;
        if (!na && la < lb) return true;
        if (!na && lb < la) return false;
        // Equal heights, or two NaNs, fall back to the point index: heights 0.5 at points 3 and 1
        // put 1 first.
        return a < b;
    });
}

template <class T>
MergeHistory<T> pointer_to_merge_history(const PointerRepresentation<T>& p) {
    const uint64_t n = p.pi.size();
    require(n > 0, "number of points must be positive");
    std::vector<uint64_t> order(n);
    for (uint64_t i = 0; i < n; ++i) order[i] = i;
    sort_pointer_order(order, p.lambda);

    std::vector<uint64_t> node_parent(2 * n - 1), node_size(2 * n - 1, 1);
    for (uint64_t x = 0; x < node_parent.size(); ++x) node_parent[x] = x;
    auto root = [&](uint64_t x) { return find_root_compressing(node_parent, x); };

    MergeHistory<T> h = merge_history_with_capacity<T>(n - 1);
    h.n = n;
    for (const uint64_t i : order) {
        const uint64_t target = p.pi[i];
        // A point whose pointer is itself adds no merge.
        if (target == i) continue;
        const uint64_t ri = root(i), rp = root(target);
        if (ri == rp) continue;
        const uint64_t size = node_size[ri] + node_size[rp];
        // Rows are pushed in order, so the new node's id is n plus the rows so far.
        const uint64_t c = n + h.rows();
        push_row(h, MergeRow<T>{std::min(ri, rp), std::max(ri, rp), p.lambda[i], size, no_prototype});
        node_parent[ri] = c;
        node_parent[rp] = c;
        node_size[c] = size;
    }
    // Exactly n - 1 joins are expected; fewer means some points were never connected.
    require(h.rows() == n - 1, "invalid pointer representation");
    return h;
}

template void sort_pointer_order<float>(std::vector<uint64_t>&, const std::vector<float>&);
template void sort_pointer_order<double>(std::vector<uint64_t>&, const std::vector<double>&);
template MergeHistory<float> pointer_to_merge_history<float>(const PointerRepresentation<float>&);
template MergeHistory<double> pointer_to_merge_history<double>(const PointerRepresentation<double>&);

}  // namespace vesk::hierarchical
