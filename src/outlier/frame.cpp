/*
 * Builds the kNN list of every point with one row search over the index. The callback writes each
 * row's entries straight into its slot of the Neighbourhoods block and records how many it kept.
 * The counts are handed over only after all rows are done.
 */
#include "outlier/frame.hpp"

#include "search/row_search.hpp"

namespace vesk::outlier {

template <class T>
Neighbourhoods<T> knn_lists(const DetectorInput<T>& in, uint64_t k_clamped) {
    const size_t n = in.n();
    const auto width = static_cast<size_t>(k_clamped);
    Neighbourhoods<T> lists(n, width);
    std::vector<size_t> counts(n, 0);
    const search::SearchContext<T> context = in.context();
    // Asks for k' + 1 so that k' entries remain once the point itself is skipped; for example, k'
    // = 3 asks for 4.
    search::RowSearch<T>(*in.index, context).knn(k_clamped + 1, [&](size_t i, const search::NeighborList<T>& found) {
        IndexedNeighbor<T>* out = lists.row(i);
        size_t count = 0;
        for (const search::Neighbor<T>& nb : found) {
            // The width test comes first, so if the search's list has no self entry, the first k'
            // other points fill the row and the last one is dropped.
            if (count == width) break;
            if (nb.index == i) continue;
            // Numbers from an index over other rows would address beyond the data.
            require(nb.index < n, "neighbour index out of bounds");
            out[count++] = {nb.index, nb.distance};
        }
        // A search that returned too few entries leaves a shorter count, and only that filled part
        // of the row is ever read.
        counts[i] = count;
    });
    lists.set_counts(std::move(counts));
    return lists;
}

template Neighbourhoods<float> knn_lists<float>(const DetectorInput<float>&, uint64_t);
template Neighbourhoods<double> knn_lists<double>(const DetectorInput<double>&, uint64_t);

}  // namespace vesk::outlier
