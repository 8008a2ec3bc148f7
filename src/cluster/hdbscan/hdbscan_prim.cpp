// Prim's algorithm on the complete mutual reachability graph: O(n d)
// memory, every distance computed when a point joins the tree. Ties join
// the smaller point first and hang it from the smaller tree point. With the
// common metrics the points outside the tree are kept packed in list order,
// so that a new tree point's distances to them come eight at a time.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "cluster/hdbscan/builders.hpp"
#include "cluster/hdbscan/packed_core_distances.hpp"
#include "cluster/hierarchical/packed_rows.hpp"
#include "cluster/hierarchical/single_link_forest.hpp"

namespace vesk::hdbscan {

template <class T>
HdbscanHierarchy<T> hdbscan_prim(const hierarchical::RawInput<T>& input, uint64_t min_points) {
    const size_t n = input.n();
    check_hdbscan_input(n, min_points);
    HdbscanHierarchy<T> out;
    const size_t d = input.data.dim();
    const auto packed_form = hierarchical::packed_kernel(input.metric->kind());
    hierarchical::PackedRows<T> packed;
    if (packed_form) {
        packed = hierarchical::PackedRows<T>(n, d);
        for (size_t j = 0; j < n; ++j) packed.set(j, input.data.row_slice(j).data());
    }
    std::optional<std::vector<T>> core_found = packed_core_distances(input, packed, min_points);
    out.core_distances = core_found ? std::move(*core_found) : dense_core_distances(input, min_points);
    const auto& core = out.core_distances;
    auto forest = hierarchical::new_single_link_forest<T>(n);
    constexpr uint64_t no_parent = std::numeric_limits<uint64_t>::max();
    std::vector<char> in_tree(n, 0);
    std::vector<T> tree_distance(n, std::numeric_limits<T>::infinity());
    std::vector<uint64_t> tree_parent(n, no_parent);
    // The points outside the tree in ascending order (joined ones are
    // dropped once they make up half of the list), packed in that order.
    std::vector<uint64_t> outside(n);
    for (size_t j = 0; j < n; ++j) outside[j] = j;
    size_t joined_in_list = 0;
    const hierarchical::PackedDistances<T> packed_kernel =
        packed_form ? hierarchical::packed_distances<T>(*packed_form) : nullptr;
    struct Choice {
        size_t point;  // n for none
        T distance;
        size_t first;  // the smallest outside point, n for none
    };
    hierarchical::with_distance_kernel(*input.metric, [&](auto kernel) {
        // Offers the outside points of [begin, end) of the list their edge to
        // the new tree point p and returns the nearest of them: the smallest
        // on a tie, none at +inf or NaN.
        auto relax = [&](size_t p, size_t begin, size_t end) {
            const T* row = input.data.row_slice(p).data();
            Choice c{n, std::numeric_limits<T>::infinity(), n};
            constexpr size_t chunk = 256;
            T found[chunk];
            for (size_t lo = begin; lo < end; lo += chunk) {
                const size_t hi = std::min(end, lo + chunk);
                if (packed_kernel) hierarchical::packed_range(packed_kernel, packed, row, lo, hi, found);
                for (size_t i = lo; i < hi; ++i) {
                    const size_t j = outside[i];
                    if (in_tree[j]) continue;
                    if (c.first == n) c.first = j;
                    // With both core distances above the tree distance the
                    // edge cannot win: its distance is not needed.
                    if (!(std::fmax(core[p], core[j]) > tree_distance[j])) {
                        const T dist =
                            packed_kernel ? found[i - lo] : kernel(row, input.data.row_slice(j).data(), d);
                        const T m = mutual_reachability_distance(core, p, j, dist);
                        if (m < tree_distance[j] || (m == tree_distance[j] && p < tree_parent[j]) ||
                            tree_parent[j] == no_parent) {
                            tree_distance[j] = m;
                            tree_parent[j] = p;
                        }
                    }
                    if (tree_distance[j] < c.distance) c = {j, tree_distance[j], c.first};
                }
            }
            return c;
        };
        // Blocks combined in list order give the sequential choice.
        constexpr size_t block_work = 1 << 13;  // coordinates per pool item
        const size_t per_block = std::max<size_t>(256, block_work / std::max<size_t>(d, 1)) / 8 * 8;
        std::vector<Choice> found;
        auto relax_all = [&](size_t p) {
            const size_t count = outside.size();
            if (count < 2 * per_block) return relax(p, 0, count);
            const size_t blocks = (count + per_block - 1) / per_block;
            found.resize(blocks);
            parallel_for_each(blocks, [&](size_t b) {
                found[b] = relax(p, b * per_block, std::min(count, (b + 1) * per_block));
            });
            Choice best{n, std::numeric_limits<T>::infinity(), n};
            for (const Choice& c : found) {
                if (best.first == n) best.first = c.first;
                if (c.point != n && c.distance < best.distance) best = {c.point, c.distance, best.first};
            }
            return best;
        };
        in_tree[0] = 1;
        size_t p = 0;
        for (size_t step = 1; step < n; ++step) {
            throw_if_interrupted();
            // When no outside point is nearer than +inf, the smallest one
            // joins at its own tree distance.
            const Choice c = relax_all(p);
            p = c.point != n ? c.point : c.first;
            in_tree[p] = 1;
            hierarchical::add_mst_edge(forest, p, tree_parent[p], tree_distance[p]);
            if (2 * ++joined_in_list > outside.size()) {
                std::erase_if(outside, [&](uint64_t j) { return in_tree[j] != 0; });
                joined_in_list = 0;
                if (packed_kernel) {
                    packed = hierarchical::PackedRows<T>(outside.size(), d);
                    for (size_t i = 0; i < outside.size(); ++i) packed.set(i, input.data.row_slice(outside[i]).data());
                }
            }
        }
    });
    out.history = hierarchical::edges_to_merge_history(std::move(forest));
    require_equal(out.history.rows(), n - 1, "edge set did not connect all points");
    return out;
}

template HdbscanHierarchy<float> hdbscan_prim<float>(const hierarchical::RawInput<float>&, uint64_t);
template HdbscanHierarchy<double> hdbscan_prim<double>(const hierarchical::RawInput<double>&, uint64_t);

}  // namespace vesk::hdbscan
