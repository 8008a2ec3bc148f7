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

namespace {

// std::fmax without the library call: a NaN operand yields the other one.
template <class T>
inline T max_num(T x, T y) {
    if (x >= y) return x;
    if (x < y) return y;
    return y != y ? x : y;
}

// The mutual reachability distance of an edge of distance d whose larger
// core distance is `core`: as mutual_reachability_distance, a NaN distance
// links at +inf only.
template <class T>
inline T reach(T core, T d) {
    return d != d ? std::numeric_limits<T>::infinity() : max_num(core, d);
}

// The state of the points outside the tree, in list order: ascending point
// numbers, joined points dropped once they make up half of the list. A
// joined point still listed has tree distance NaN, which no edge replaces
// and no choice takes.
template <class T>
struct Outside {
    std::vector<uint64_t> point;
    std::vector<T> core, tree_distance;
    std::vector<uint64_t> tree_parent;
    hierarchical::PackedRows<T> packed;  // the rows, when the metric packs
    size_t joined = 0;  // joined points still listed
};

}  // namespace

template <class T>
HdbscanHierarchy<T> hdbscan_prim(const hierarchical::RawInput<T>& input, uint64_t min_points) {
    const size_t n = input.n();
    check_hdbscan_input(n, min_points);
    HdbscanHierarchy<T> out;
    const size_t d = input.data.dim();
    const auto packed_form = hierarchical::packed_kernel(input.metric->kind());
    const hierarchical::PackedDistances<T> packed_kernel =
        packed_form ? hierarchical::packed_distances<T>(*packed_form) : nullptr;
    Outside<T> o;
    auto pack = [&] {
        if (!packed_kernel) return;
        o.packed = hierarchical::PackedRows<T>(o.point.size(), d);
        for (size_t i = 0; i < o.point.size(); ++i) o.packed.set(i, input.data.row_slice(o.point[i]).data());
    };
    o.point.resize(n);
    for (size_t j = 0; j < n; ++j) o.point[j] = j;
    pack();
    out.core_distances = core_distances(input, packed_kernel ? &o.packed : nullptr, min_points);
    const auto& core = out.core_distances;
    auto forest = hierarchical::new_single_link_forest<T>(n);
    constexpr uint64_t no_parent = std::numeric_limits<uint64_t>::max();
    o.core = core;
    o.tree_distance.assign(n, std::numeric_limits<T>::infinity());
    o.tree_parent.assign(n, no_parent);
    constexpr T nan = std::numeric_limits<T>::quiet_NaN();
    struct Choice {
        size_t place;  // in the list; none at +inf or NaN
        T distance;
    };
    const size_t none = std::numeric_limits<size_t>::max();
    hierarchical::with_distance_kernel(*input.metric, [&](auto kernel) {
        // Offers the listed points of places [begin, end) their edge to the
        // new tree point p and returns the nearest of them (the first on a
        // tie). A joined point, or one whose core distance already puts the
        // edge above its tree distance, needs no distance: NaN stands in, and
        // its weight, +inf, replaces no tree distance of such a point.
        auto relax = [&](size_t p, size_t begin, size_t end) {
            const bool first = p == 0;
            const T* row = input.data.row_slice(p).data();
            const T cp = core[p];
            T* td = o.tree_distance.data();
            uint64_t* parent = o.tree_parent.data();
            const T* cj = o.core.data();
            Choice c{none, std::numeric_limits<T>::infinity()};
            constexpr size_t chunk = 256;
            T dist[chunk];
            for (size_t lo = begin; lo < end; lo += chunk) {
                const size_t hi = std::min(end, lo + chunk);
                if (packed_kernel) {
                    hierarchical::packed_range(packed_kernel, o.packed, row, lo, hi, dist);
                } else {
                    for (size_t i = lo; i < hi; ++i)
                        dist[i - lo] = td[i] != td[i] || max_num(cp, cj[i]) > td[i]
                                           ? nan
                                           : kernel(row, input.data.row_slice(o.point[i]).data(), d);
                }
                auto offer = [&](size_t i) {
                    const T m = reach(max_num(cp, cj[i]), dist[i - lo]);
                    if (m < td[i] || (m == td[i] && p < parent[i]) || parent[i] == no_parent) {
                        td[i] = m;
                        parent[i] = p;
                    }
                    if (td[i] < c.distance) c = {i, td[i]};
                };
                size_t i = lo;
                // The edge weighs at least its distance: a run of eight whose
                // distances all exceed their tree distances changes nothing
                // unless one of them is the nearest so far. Every point has
                // a parent after the first step.
                for (; i + 8 <= hi; i += 8) {
                    bool any = first;
                    for (size_t j = i; j < i + 8; ++j) any |= !(dist[j - lo] > td[j]) | (td[j] < c.distance);
                    if (!any) continue;
                    for (size_t j = i; j < i + 8; ++j) offer(j);
                }
                for (; i < hi; ++i) offer(i);
            }
            return c;
        };
        // Blocks combined in list order give the sequential choice.
        constexpr size_t block_work = 1 << 13;  // coordinates per pool item
        const size_t per_block = std::max<size_t>(256, block_work / std::max<size_t>(d, 1)) / 8 * 8;
        std::vector<Choice> found;
        auto relax_all = [&](size_t p) {
            const size_t count = o.point.size();
            if (count < 2 * per_block) return relax(p, 0, count);
            const size_t blocks = (count + per_block - 1) / per_block;
            found.resize(blocks);
            parallel_for_each(blocks, [&](size_t b) {
                found[b] = relax(p, b * per_block, std::min(count, (b + 1) * per_block));
            });
            Choice best{none, std::numeric_limits<T>::infinity()};
            for (const Choice& c : found)
                if (c.place != none && c.distance < best.distance) best = c;
            return best;
        };
        // Point 0 starts the tree.
        std::vector<char> in_tree(n, 0);
        in_tree[0] = 1;
        o.tree_distance[0] = nan;
        o.tree_parent[0] = 0;
        o.joined = 1;
        size_t p = 0;
        for (size_t step = 1; step < n; ++step) {
            throw_if_interrupted();
            // When no listed point is nearer than +inf, the first one still
            // outside joins at its own tree distance.
            size_t at = relax_all(p).place;
            if (at == none)
                for (at = 0; in_tree[o.point[at]];) ++at;
            p = o.point[at];
            in_tree[p] = 1;
            hierarchical::add_mst_edge(forest, p, o.tree_parent[at], o.tree_distance[at]);
            o.tree_distance[at] = nan;
            o.tree_parent[at] = 0;
            if (2 * ++o.joined > o.point.size()) {
                size_t kept = 0;
                for (size_t i = 0; i < o.point.size(); ++i) {
                    if (in_tree[o.point[i]]) continue;
                    o.point[kept] = o.point[i];
                    o.core[kept] = o.core[i];
                    o.tree_distance[kept] = o.tree_distance[i];
                    o.tree_parent[kept] = o.tree_parent[i];
                    ++kept;
                }
                o.point.resize(kept);
                o.core.resize(kept);
                o.tree_distance.resize(kept);
                o.tree_parent.resize(kept);
                o.joined = 0;
                pack();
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
