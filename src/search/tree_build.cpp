/*
 * Builds vantage-point and cover tree indexes from a data matrix and, when asked, turns them into
 * indexes with precomputed neighbour lists. Each build draws from a Pcg32 generator made from the
 * caller's seed, and records the data's rows, columns and metric kind next to the tree.
 * with_precomputed_lists either wraps the plain tree in a SearchIndex, or moves it into the
 * matching with-lists type and fills its lists through tree_neighbour_lists. The templates are
 * defined here and instantiated at the end for float and double.
 */
#include "search/tree_build.hpp"

#include <algorithm>
#include <utility>

#include "random/pcg32.hpp"
#include "search/covertree/construct.hpp"
#include "search/tree_queries.hpp"
#include "search/vptree/construct.hpp"

namespace vesk::search {

template <class T>
VPTree<T> build_vp_tree(const MatrixView<T>& data, const DistanceMetric<T>& metric, uint64_t seed) {
    // A fresh generator per build, so two builds with the same seed start from the same draws.
    Pcg32 generator = Pcg32::from_seed(seed);
    VPTree<T> index;
    index.tree = vp_tree_build(data, metric, generator);
    index.build = {data.rows, data.cols, metric.kind()};
    return index;
}

template <class T>
CoverTree<T> build_cover_tree(const MatrixView<T>& data, const DistanceMetric<T>& metric, uint64_t seed) {
    Pcg32 generator = Pcg32::from_seed(seed);
    CoverTree<T> index;
    index.tree = cover_tree_build(data, metric, generator);
    index.build = {data.rows, data.cols, metric.kind()};
    return index;
}

// The index type that adds stored lists to a plain tree index.
template <class T> VPTreeWithLists<T> with_lists_of(VPTree<T>&&);
// Declared only: they name the with-lists type inside decltype and are never called, so they need
// no definition.
template <class T> CoverTreeWithLists<T> with_lists_of(CoverTree<T>&&);

template <class T, class Index>
SearchIndex with_precomputed_lists(Index&& index, const MatrixView<T>& data, const DistanceMetric<T>& metric,
                                   std::optional<uint64_t> precompute) {
    if (!precompute) return SearchIndex(std::move(index));
    // The tree is moved in first and the lists start empty; from here on only indexed.tree holds
    // the tree.
    decltype(with_lists_of(std::move(index))) indexed{std::move(index), {}};
    // The lists are searched over indexed.tree, since index was moved from. The count is clamped
    // to the row count: precompute 50 over 20 rows asks for 20 neighbours per row.
    indexed.lists = tree_neighbour_lists(indexed.tree, data, metric, std::min<uint64_t>(*precompute, data.rows));
    return SearchIndex(std::move(indexed));
}

// The templates are defined in this file, so each element type must be instantiated here for other
// files to link against them.
#define VESK_TREE_BUILD(T)                                                                                        \
    template VPTree<T> build_vp_tree<T>(const MatrixView<T>&, const DistanceMetric<T>&, uint64_t);                \
    template CoverTree<T> build_cover_tree<T>(const MatrixView<T>&, const DistanceMetric<T>&, uint64_t);          \
    template SearchIndex with_precomputed_lists<T, VPTree<T>>(VPTree<T>&&, const MatrixView<T>&,                 \
                                                              const DistanceMetric<T>&, std::optional<uint64_t>);   \
    template SearchIndex with_precomputed_lists<T, CoverTree<T>>(CoverTree<T>&&, const MatrixView<T>&,           \
                                                                 const DistanceMetric<T>&, std::optional<uint64_t>);
VESK_TREE_BUILD(float)
VESK_TREE_BUILD(double)
#undef VESK_TREE_BUILD

}  // namespace vesk::search
