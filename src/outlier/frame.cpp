#include "outlier/frame.hpp"

#include "search/dispatch.hpp"

namespace vesk::outlier {

template <class T>
Neighbourhoods<T> knn_lists(const DetectorInput<T>& in, uint64_t k_clamped) {
    const size_t n = in.n();
    const auto width = static_cast<size_t>(k_clamped);
    Neighbourhoods<T> lists(n, width);
    const search::SearchContext<T> context = in.context();
    std::vector<size_t> counts = fallible_point_pass<size_t>(n, [&](size_t i) {
        const search::SearchQuery<T> query{std::nullopt, &context, i};
        const search::NeighborList<T> found = search::search_knn(*in.index, query, k_clamped + 1);
        IndexedNeighbor<T>* out = lists.row(i);
        size_t count = 0;
        for (const search::Neighbor<T>& nb : found) {
            if (count == width) break;
            if (nb.index == i) continue;
            // Numbers from an index over other rows would address beyond the data.
            require(nb.index < n, "neighbour index out of bounds");
            out[count++] = {nb.index, nb.distance};
        }
        return count;
    });
    lists.set_counts(std::move(counts));
    return lists;
}

template Neighbourhoods<float> knn_lists<float>(const DetectorInput<float>&, uint64_t);
template Neighbourhoods<double> knn_lists<double>(const DetectorInput<double>&, uint64_t);

}  // namespace vesk::outlier
