/*
 * Answers each neighbour question by visiting the SearchIndex variant and choosing a branch at
 * compile time for the index kind it holds. Every entry point first throws on a variant whose
 * element type differs from the caller's. The metric trees and derived linear scans measure with
 * the query context's metric through with_inline_metric. The k-d tree measures with its own metric
 * through with_inline_surrogate, on its own copy of the data. search_range sorts what
 * collect_range gathers according to the tie order collect_range returns, while
 * search_range_unordered keeps the search order.
 */
#include "search/dispatch.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "api/errors.hpp"
#include "search/covertree/knn.hpp"
#include "search/covertree/priority.hpp"
#include "search/kdtree/inline_metric.hpp"
#include "search/kdtree/knn.hpp"
#include "search/kdtree/range.hpp"
#include "search/linear_scan.hpp"
#include "search/list_answer.hpp"
#include "search/point_distance.hpp"
#include "search/vptree/knn.hpp"
#include "search/vptree/priority.hpp"

namespace vesk::search {

namespace {

template <class T>
const char* type_name() {
    // Only the size is tested, so a 4-byte type reads as "f32" and any other size as "f64".
    return sizeof(T) == 4 ? "f32" : "f64";
}

// "search_knn called with f64 variant on f32 impl"
template <class T, class U>
InternalFault element_type_mismatch(const char* function) {
    return InternalFault(std::string(function) + " called with " + type_name<U>() + " variant on " + type_name<T>() +
                         " impl");
}

// The k-d tree answers from its own copy of the build data and its own
// distance: for the query vector when there is one, else for the data row.
template <class T>
std::span<const T> kd_query_row(const KdTree<T>& index, const SearchQuery<T>& query) {
    // The returned span points into the query vector or into index.data, so it is valid only while
    // that storage lives.
    if (query.query_vector) {
        require(query.query_vector->size() == index.data.cols, "query vector length differs from the data columns");
        return {query.query_vector->data(), query.query_vector->size()};
    }
    require(query.query_row < index.data.rows, "assertion failed: index < dim");
    return {index.data.row(query.query_row), index.data.cols};
}

}  // namespace

template <class T>
NeighborList<T> search_knn(const SearchIndex& index, const SearchQuery<T>& query, uint64_t k) {
    return std::visit(
        [&](const auto& ix) -> NeighborList<T> {
            using I = std::decay_t<decltype(ix)>;
            using U = typename I::element_type;
            // Checked before the index kind, so a mismatched element type always throws the
            // mismatch fault, even for a LinearScan.
            if constexpr (!std::is_same_v<U, T>) {
                throw element_type_mismatch<T, U>("search_knn");
            } else if constexpr (std::is_same_v<I, LinearScan<T>>) {
                // The exact LinearScan type is rejected here, but types derived from LinearScan<T>
                // fail this is_same test and reach the scan below, so this test must stay ahead of
                // the is_base_of ones.
                throw InternalFault("LinearScan SearchIndex cannot be used for outlier/HDBSCAN kNN; use VPTree or CoverTree");
            } else {
                // For an index with stored lists, k == 0 returns empty without asking them; when
                // list_answer yields nothing, the index's own search below answers.
                if constexpr (has_lists<I>) {
                    if (k == 0) return {};
                    if (auto answer = list_answer(ix.lists, query, k)) return std::move(*answer);
                }
                if constexpr (std::is_base_of_v<LinearScan<T>, I>) {
                    // A derived scan walks its own ix.rows, comparing each against the query
                    // vector with the context metric.
                    return linear_scan_knn(query.rows(), ix.rows, *query.search_context->metric, query.vector(), k);
                } else if constexpr (std::is_base_of_v<VPTree<T>, I>) {
                    // with_inline_metric hands the lambda a concrete metric m; point_distance
                    // binds the query vector and the query's rows to it for the tree walk.
                    return with_inline_metric(*query.search_context->metric, [&](const auto& m) {
                        return vp_tree_knn(ix.tree, point_distance(query.vector(), query.rows(), m), k);
                    });
                } else if constexpr (std::is_base_of_v<CoverTree<T>, I>) {
                    return with_inline_metric(*query.search_context->metric, [&](const auto& m) {
                        return cover_tree_knn(ix.tree, point_distance(query.vector(), query.rows(), m), k);
                    });
                } else {
                    // The query row comes from the k-d tree's own data (or the query vector),
                    // checked against that data's shape before the search.
                    const std::span<const T> q = kd_query_row<T>(ix, query);
                    return with_inline_surrogate(*ix.metric, [&](const auto& m) {
                        std::vector<T> offsets;
                        // offsets is fresh for each call, so concurrent queries share no scratch.
                        return kd_tree_knn_ordered(ix.nodes, ix.ordered.view(), m, q, k, offsets);
                    });
                }
            }
        },
        index);
}

namespace {

// How search_range orders equal distances.
enum class TieOrder { by_index, by_search };

// Appends the range hits of one query to `hits` in the order the search
// meets them.
template <class T>
TieOrder collect_range(const SearchIndex& index, const SearchQuery<T>& query, T radius, NeighborList<T>& hits,
                       CoverScratch<T>* scratch) {
    // The returned TieOrder tells search_range how to sort what was appended: by_index where the
    // search order carries no meaning, by_search where it should be kept.
    return std::visit(
        [&](const auto& ix) -> TieOrder {
            using I = std::decay_t<decltype(ix)>;
            using U = typename I::element_type;
            if constexpr (!std::is_same_v<U, T>) {
                throw element_type_mismatch<T, U>("search_range");
            } else if constexpr (std::is_same_v<I, LinearScan<T>>) {
                throw InternalFault(
                    "LinearScan SearchIndex cannot be used for outlier/HDBSCAN range search; use VPTree or CoverTree");
            } else if constexpr (std::is_base_of_v<LinearScan<T>, I>) {
                linear_scan_range_collect(query.rows(), ix.rows, *query.search_context->metric, query.vector(), radius,
                                          hits);
                return TieOrder::by_index;
            } else if constexpr (std::is_base_of_v<VPTree<T>, I>) {
                with_inline_metric(*query.search_context->metric, [&](const auto& m) {
                    // Searches the whole tree, positions 0 to ix.tree.size().
                    vp_tree_range(ix.tree, point_distance(query.vector(), query.rows(), m), 0, ix.tree.size(), hits,
                                  radius);
                });
                return TieOrder::by_search;
            } else if constexpr (std::is_base_of_v<CoverTree<T>, I>) {
                with_inline_metric(*query.search_context->metric, [&](const auto& m) {
                    const auto dist = point_distance(query.vector(), query.rows(), m);
                    // A caller-kept scratch is reused across queries; search_range always passes
                    // none.
                    if (scratch)
                        cover_tree_range_collect(ix.tree, dist, radius, hits, *scratch);
                    else
                        cover_tree_range_collect(ix.tree, dist, radius, hits);
                });
                return TieOrder::by_search;
            } else {
                // A radius with its sign bit set (any negative value, and -0.0) appends nothing
                // and returns before the query row is checked.
                if (std::signbit(radius)) return TieOrder::by_index;
                const std::span<const T> q = kd_query_row<T>(ix, query);
                with_inline_surrogate(*ix.metric, [&](const auto& m) {
                    std::vector<T> offsets;
                    kd_tree_range_collect(ix.nodes, RowsByPosition<T>{ix.ordered.view()}, ix.ordered.view(), m, q, radius,
                                          offsets, hits);
                });
                return TieOrder::by_index;
            }
        },
        index);
}

}  // namespace

template <class T>
NeighborList<T> search_range(const SearchIndex& index, const SearchQuery<T>& query, T radius) {
    NeighborList<T> hits;
    // The cast types the null as CoverScratch<T>*, so it agrees with the T deduced from query and
    // radius.
    if (collect_range(index, query, radius, hits, static_cast<CoverScratch<T>*>(nullptr)) == TieOrder::by_index)
        sort_neighbours(hits);
    else
        sort_by_distance_stable(hits);
    return hits;
}

template <class T>
void search_range_unordered(const SearchIndex& index, const SearchQuery<T>& query, T radius, NeighborList<T>& hits,
                            CoverScratch<T>* scratch) {
    // Clearing keeps the vector's capacity for the next query; the tie order collect_range returns
    // is not needed here.
    hits.clear();
    collect_range(index, query, radius, hits, scratch);
}

namespace {

// Form is a template instantiated at T, so one body serves both the Euclidean and the metric
// forms.
template <class T, template <class> class Form>
std::unique_ptr<PrioritySearcher<T>> priority_searcher(const SearchIndex& index) {
    return std::visit(
        [&](const auto& ix) -> std::unique_ptr<PrioritySearcher<T>> {
            using I = std::decay_t<decltype(ix)>;
            using U = typename I::element_type;
            if constexpr (!std::is_same_v<U, T>) {
                throw element_type_mismatch<T, U>("priority_searcher");
            } else if constexpr (std::is_base_of_v<VPTree<T>, I>) {
                // The searcher keeps a reference to ix.tree, not a copy, so the index must outlive
                // it.
                return std::make_unique<VpPrioritySearcher<T, Form<T>>>(ix.tree);
            } else if constexpr (std::is_base_of_v<CoverTree<T>, I>) {
                return std::make_unique<CoverPrioritySearcher<T, Form<T>>>(ix.tree);
            } else if constexpr (std::is_base_of_v<KdTree<T>, I>) {
                // Priority search is offered only by the vantage-point and cover trees; the k-d
                // tree and every remaining kind throw.
                throw InternalFault(
                    "KdTree does not support arbitrary distance metrics for priority search; use VPTree or CoverTree");
            } else {
                throw InternalFault("LinearScan SearchIndex cannot be used for priority search; use VPTree or CoverTree");
            }
        },
        index);
}

}  // namespace

template <class T>
std::unique_ptr<PrioritySearcher<T>> euclidean_priority_searcher(const SearchIndex& index) {
    // Measures with the Euclidean form.
    return priority_searcher<T, EuclideanForm>(index);
}

template <class T>
std::unique_ptr<PrioritySearcher<T>> metric_priority_searcher(const SearchIndex& index) {
    // Measures with the query context's metric.
    return priority_searcher<T, MetricForm>(index);
}

// Explicitly instantiates all five entry points for one element type; the default scratch argument
// of search_range_unordered is given only in the header declaration.
#define VESK_DISPATCH(T)                                                                                     \
    template NeighborList<T> search_knn<T>(const SearchIndex&, const SearchQuery<T>&, uint64_t);             \
    template NeighborList<T> search_range<T>(const SearchIndex&, const SearchQuery<T>&, T);                  \
    template void search_range_unordered<T>(const SearchIndex&, const SearchQuery<T>&, T, NeighborList<T>&, \
                                            CoverScratch<T>*);                                               \
    template std::unique_ptr<PrioritySearcher<T>> euclidean_priority_searcher<T>(const SearchIndex&);        \
    template std::unique_ptr<PrioritySearcher<T>> metric_priority_searcher<T>(const SearchIndex&);
// Element types float and double.
VESK_DISPATCH(float)
VESK_DISPATCH(double)
#undef VESK_DISPATCH

}  // namespace vesk::search
