/*
 * Answers batches of query rows against a built k-d tree index (k nearest, within a radius, or
 * precomputed lists for every build row). A batch first tests whether the call's data is the build
 * data bit for bit. If so, searches read the index's own tree-ordered rows; otherwise a fresh
 * tree-ordered copy is made only for a large enough batch. The metric is swapped for its inline
 * form when it is a shared instance. Each search closure carries its own axis-offset scratch.
 */
#include "search/kdtree/queries.hpp"

#include <cstring>
#include <optional>
#include <span>

#include "search/kdtree/inline_metric.hpp"
#include "search/kdtree/knn.hpp"
#include "search/kdtree/range.hpp"

namespace vesk::search {

namespace {

// True when `data` holds exactly the build rows, bit for bit.
template <class T>
bool is_build_data(const KdTree<T>& index, const MatrixView<T>& data) {
    // A different shape settles it without comparing rows. memcmp compares bits, so +0 and -0
    // differ while identical NaNs match.
    if (data.rows != index.data.rows || data.cols != index.data.cols) return false;
    for (size_t i = 0; i < data.rows; ++i)
        if (std::memcmp(data.row(i), index.data.row(i), data.cols * sizeof(T)) != 0) return false;
    return true;
}

// The call's rows in tree order, when searches can read them that way: the
// index's own ordered copy when the call passes the build data, a fresh
// copy when the batch is large enough to repay it, else none.
template <class T>
std::optional<MatrixView<T>> ordered_rows(const KdTree<T>& index, const MatrixView<T>& data, bool build_data,
                                          size_t query_rows, Matrix<T>& storage) {
    if (build_data) return index.ordered.view();
    // A copy needs every tree point to have a row, and at least one query per 16 tree rows. With
    // 10000 tree rows, 625 queries (625 * 16 = 10000) get a copy and 624 do not.
    if (data.rows < index.nodes.size() || query_rows * 16 < index.nodes.size()) return std::nullopt;
    // The copy lives in the caller's storage, so the returned view stays valid for the whole
    // batch.
    storage = kd_tree_ordered_rows(index.nodes, data);
    return storage.view();
}

// When the queries are the build rows themselves, they are answered in tree
// order: neighbouring queries then walk the same nodes.
template <class T>
const uint32_t* row_order(const KdTree<T>& index, const MatrixView<T>& data, bool build_data,
                          const MatrixView<T>& query) {
    // The same pointer and shape mean the queries are the data matrix itself, so the earlier
    // comparison is reused instead of comparing again.
    const bool same_rows = query.data == data.data && query.rows == data.rows && query.cols == data.cols;
    return (same_rows ? build_data : is_build_data(index, query)) ? index.nodes.points.data() : nullptr;
}

}  // namespace

template <class T>
Matrix<T> kd_tree_ordered_rows(const KdTreeNodes<T>& tree, const MatrixView<T>& data) {
    // Tree point numbers run from 0 to tree.size() - 1, so this row count lets every one index a
    // row of data.
    require(data.rows >= tree.size(), "assertion failed: index < dim");
    Matrix<T> ordered(tree.size(), data.cols);
    for (size_t i = 0; i < tree.size(); ++i)
        std::memcpy(ordered.row(i), data.row(tree.points[i]), data.cols * sizeof(T));
    return ordered;
}

template <class T>
KnnTable<T> kd_tree_knn_rows(const KdTree<T>& index, const MatrixView<T>& data, const SurrogateMetric<T>& metric,
                             const MatrixView<T>& query, uint64_t k, bool exclude_self) {
    const uint64_t k_query = search_size(k, exclude_self);
    const KdTreeNodes<T>& tree = index.nodes;
    Matrix<T> storage;
    const bool build_data = is_build_data(index, data);
    const std::optional<MatrixView<T>> ordered = ordered_rows(index, data, build_data, query.rows, storage);
    // Computed once per batch and only read by every search, which passes it to KnnTop so it can
    // skip subtrees by point number.
    const std::vector<uint32_t> min_below = kd_tree_min_below(tree);
    return with_inline_surrogate(metric, [&](const auto& m) {
        return knn_query_rows<T>(
            query, k, exclude_self,
            [&] {
                // The offsets scratch is captured by value, and the closure is mutable, so one
                // closure reuses its scratch across queries. Everything else is captured by
                // reference and must outlive the batch, as these locals do until return.
                return [&, offsets = std::vector<T>()](size_t, std::span<const T> q) mutable {
                    return ordered ? kd_tree_knn_ordered(tree, *ordered, m, q, k_query, offsets, min_below.data())
                                   : kd_tree_knn(tree, data, m, q, k_query, offsets, min_below.data());
                };
            },
            row_order(index, data, build_data, query));
    });
}

template <class T>
std::vector<NeighborList<T>> kd_tree_range_rows(const KdTree<T>& index, const MatrixView<T>& data,
                                                const SurrogateMetric<T>& metric, const MatrixView<T>& query, T radius,
                                                bool exclude_self) {
    const KdTreeNodes<T>& tree = index.nodes;
    Matrix<T> storage;
    const bool build_data = is_build_data(index, data);
    const std::optional<MatrixView<T>> ordered = ordered_rows(index, data, build_data, query.rows, storage);
    return with_inline_surrogate(metric, [&](const auto& m) {
        return radius_query_rows<T>(
            query, exclude_self,
            [&] {
                return [&, offsets = std::vector<T>()](size_t, std::span<const T> q) mutable {
                    // Radius searches take no min_below and keep every row within the radius.
                    return ordered ? kd_tree_range_ordered(tree, *ordered, m, q, radius, offsets)
                                   : kd_tree_range(tree, data, m, q, radius, offsets);
                };
            },
            row_order(index, data, build_data, query));
    });
}

template <class T>
NeighborLists<T> kd_tree_neighbour_lists(const KdTree<T>& index, uint64_t k) {
    const MatrixView<T> data = index.data.view();
    const MatrixView<T> ordered = index.ordered.view();
    return with_inline_surrogate(*index.metric, [&](const auto& m) {
        // Row i of the index's own data is the query, read against the index's ordered rows. No
        // min_below is passed, so the list keeps every row tied with the k-th distance.
        return precompute_neighbour_lists<T>(data.rows, k, [&](size_t i) {
            std::vector<T> offsets;
            return kd_tree_knn_ordered(index.nodes, ordered, m, std::span<const T>(data.row(i), data.cols), k, offsets);
        });
    });
}

// Explicit instantiations of the four entry points for float and double rows.
#define VESK_KD_QUERIES(T)                                                                                           \
    template Matrix<T> kd_tree_ordered_rows<T>(const KdTreeNodes<T>&, const MatrixView<T>&);                          \
    template KnnTable<T> kd_tree_knn_rows<T>(const KdTree<T>&, const MatrixView<T>&, const SurrogateMetric<T>&, \
                                             const MatrixView<T>&, uint64_t, bool);                                  \
    template std::vector<NeighborList<T>> kd_tree_range_rows<T>(const KdTree<T>&, const MatrixView<T>&,              \
                                                                const SurrogateMetric<T>&, const MatrixView<T>&, T,  \
                                                                bool);                                               \
    template NeighborLists<T> kd_tree_neighbour_lists<T>(const KdTree<T>&, uint64_t);
VESK_KD_QUERIES(float)
VESK_KD_QUERIES(double)
#undef VESK_KD_QUERIES

}  // namespace vesk::search
