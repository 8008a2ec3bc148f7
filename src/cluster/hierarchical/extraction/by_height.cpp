/*
 * Labels from a height cut: rows are trimmed from the end while their distance is at or above the
 * threshold, and only the rows before them are replayed.
 */
#include "cluster/hierarchical/extraction/by_height.hpp"

#include "cluster/hierarchical/extraction/by_number_of_clusters.hpp"

namespace vesk::hierarchical {

template <class T>
std::vector<uint64_t> cut_by_height(const MergeHistory<T>& h, T threshold) {
    size_t m = h.rows();
    while (m > 0 && h.distance[m - 1] >= threshold) --m;  // false on NaN: the scan stops
    // With distances 1, 2, 3, 4 and threshold 3, m stops at 2.
    return labels_from_merges(h, h.rows() + 1, m);
}

template std::vector<uint64_t> cut_by_height<float>(const MergeHistory<float>&, float);
template std::vector<uint64_t> cut_by_height<double>(const MergeHistory<double>&, double);

}  // namespace vesk::hierarchical
