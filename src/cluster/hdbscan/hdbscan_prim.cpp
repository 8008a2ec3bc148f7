// Prim's algorithm on the complete mutual reachability graph: O(n) memory,
// every distance computed when a point joins the tree. Ties join the
// smaller point first and hang it from the smaller tree point.
#include <algorithm>
#include <limits>
#include <vector>

#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "cluster/hdbscan/builders.hpp"
#include "cluster/hierarchical/single_link_forest.hpp"

namespace vesk::hdbscan {

template <class T>
HdbscanHierarchy<T> hdbscan_prim(const hierarchical::RawInput<T>& input, uint64_t min_points) {
    const size_t n = input.n();
    check_hdbscan_input(n, min_points);
    HdbscanHierarchy<T> out;
    out.core_distances = dense_core_distances(input, min_points);
    const auto& core = out.core_distances;
    auto forest = hierarchical::new_single_link_forest<T>(n);
    constexpr uint64_t no_parent = std::numeric_limits<uint64_t>::max();
    std::vector<char> in_tree(n, 0);
    std::vector<T> tree_distance(n, std::numeric_limits<T>::infinity());
    std::vector<uint64_t> tree_parent(n, no_parent);
    const size_t d = input.data.dim();
    hierarchical::with_distance_kernel(*input.metric, [&](auto kernel) {
        // Offers every outside point j its edge to the new tree point p.
        auto relax = [&](size_t p, size_t begin, size_t end) {
            const T* row = input.data.row_slice(p).data();
            for (size_t j = begin; j < end; ++j) {
                if (in_tree[j]) continue;
                const T m = mutual_reachability_distance(core, p, j, kernel(row, input.data.row_slice(j).data(), d));
                if (m < tree_distance[j] || (m == tree_distance[j] && p < tree_parent[j]) ||
                    tree_parent[j] == no_parent) {
                    tree_distance[j] = m;
                    tree_parent[j] = p;
                }
            }
        };
        constexpr size_t block_work = 1 << 15;  // coordinates per pool item
        const size_t per_block = std::max<size_t>(1, block_work / std::max<size_t>(d, 1));
        auto relax_all = [&](size_t p) {
            if (n < 2 * per_block) return relax(p, 0, n);
            const size_t blocks = (n + per_block - 1) / per_block;
            parallel_for_each(blocks, [&](size_t b) { relax(p, b * per_block, std::min(n, (b + 1) * per_block)); });
        };
        in_tree[0] = 1;
        relax_all(0);
        for (size_t step = 1; step < n; ++step) {
            throw_if_interrupted();
            // The nearest outside point, the smallest on a tie; when none is
            // nearer than +inf the smallest outside point joins at its own
            // tree distance.
            size_t p = n;
            T best = std::numeric_limits<T>::infinity();
            for (size_t j = 0; j < n; ++j) {
                if (in_tree[j]) continue;
                if (p == n) p = j;
                if (tree_distance[j] < best) {
                    best = tree_distance[j];
                    p = j;
                }
            }
            in_tree[p] = 1;
            hierarchical::add_mst_edge(forest, p, tree_parent[p], tree_distance[p]);
            relax_all(p);
        }
    });
    out.history = hierarchical::edges_to_merge_history(std::move(forest));
    require_equal(out.history.rows(), n - 1, "edge set did not connect all points");
    return out;
}

template HdbscanHierarchy<float> hdbscan_prim<float>(const hierarchical::RawInput<float>&, uint64_t);
template HdbscanHierarchy<double> hdbscan_prim<double>(const hierarchical::RawInput<double>&, uint64_t);

}  // namespace vesk::hdbscan
