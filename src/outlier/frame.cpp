#include "outlier/frame.hpp"

namespace vesk::outlier {

template <class T>
Neighbourhoods<T> knn_lists(const DetectorInput<T>& in, uint64_t k_clamped) {
    Neighbourhoods<T> lists =
        search::all_knn_neighbors(*in.index, in.context(), k_clamped + 1, false, k_clamped);
    // Numbers from an index over other rows would address beyond the data.
    const size_t n = in.n();
    for (const NeighbourList<T>& list : lists)
        for (const IndexedNeighbor<T>& nb : list) require(nb.index < n, "neighbour index out of bounds");
    return lists;
}

template Neighbourhoods<float> knn_lists<float>(const DetectorInput<float>&, uint64_t);
template Neighbourhoods<double> knn_lists<double>(const DetectorInput<double>&, uint64_t);

}  // namespace vesk::outlier
