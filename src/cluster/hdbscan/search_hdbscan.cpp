// The five searcher-based HDBSCAN builders: the spanning-tree builders of
// the search-based single link, ranking candidates by mutual reachability
// distance. Borůvka and the two buffered builders make no searcher for a
// single point.
#include "cluster/hdbscan/builders.hpp"
#include "cluster/hierarchical/search_single_link.hpp"

namespace vesk::hdbscan {

namespace {

// Shared body of the five builders. It checks the input, computes core distances through the
// index, and passes build a MutualReachability weight over them to get the merge history. Slack is
// checked only when slack_required. For a single point with searcher_for_one_point false, it
// returns a history with n set to 1 and no rows, and build is never called.
template <class T, class Build>
HdbscanHierarchy<T> search_hdbscan(const search::SearchIndex& index, const hierarchical::RawInput<T>& input,
                                   uint64_t min_points, uint64_t slack, bool slack_required,
                                   bool searcher_for_one_point, Build&& build) {
    check_hdbscan_input(input.n(), min_points);
    require(slack > 0 || !slack_required, "slack must be positive");
    HdbscanHierarchy<T> out;
    const search::SearchContext<T> context{input.data.view(), input.metric};
    // Core distances come before the one-point shortcut, so even a lone point gets its entry.
    out.core_distances = index_core_distances(index, context, min_points);
    if (input.n() == 1 && !searcher_for_one_point) {
        out.history.n = 1;
        return out;
    }
    // The weight keeps only a pointer to out.core_distances, which stays valid while build runs
    // inside this call.
    out.history = build(hierarchical::MutualReachability<T>{&out.core_distances});
    return out;
}

}  // namespace

// Defines one public builder plus its float and double instantiations: mst names the spanning-tree
// routine, slack_required turns on the positive-slack check, and one_point says whether that
// routine also runs for a single point.
#define VESK_SEARCH_HDBSCAN(name, mst, slack_required, one_point)                                                               \
    template <class T>                                                                                            \
    HdbscanHierarchy<T> name(const search::SearchIndex& index, const hierarchical::RawInput<T>& input,            \
                             uint64_t min_points, uint64_t slack) {                                               \
        return search_hdbscan(index, input, min_points, slack, slack_required, one_point,                                            \
                              [&](const auto& w) { return hierarchical::mst(index, input, slack, w); });          \
    }                                                                                                             \
    template HdbscanHierarchy<float> name<float>(const search::SearchIndex&, const hierarchical::RawInput<float>&, \
                                                 uint64_t, uint64_t);                                             \
    template HdbscanHierarchy<double> name<double>(const search::SearchIndex&,                                    \
                                                   const hierarchical::RawInput<double>&, uint64_t, uint64_t);

// Of the five, only the buffered builder requires positive slack; heap-of-searchers and restarting
// search still run their routine for a single point.
VESK_SEARCH_HDBSCAN(boruvka_searchers_hdbscan, boruvka_searchers_mst, false, false)
VESK_SEARCH_HDBSCAN(heap_of_searchers_hdbscan, heap_of_searchers_mst, false, true)
VESK_SEARCH_HDBSCAN(restarting_search_hdbscan, restarting_search_mst, false, true)
VESK_SEARCH_HDBSCAN(buffered_search_hdbscan, buffered_search_mst, true, false)
VESK_SEARCH_HDBSCAN(lazy_buffered_search_hdbscan, lazy_buffered_search_mst, false, false)

}  // namespace vesk::hdbscan
