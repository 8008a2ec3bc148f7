/*
 * Turns a merge history into flat labels by replaying its first m rows in a union-find forest. The
 * cut by cluster count picks m, then backs off over tied rows before the replay.
 */
#include "cluster/hierarchical/extraction/by_number_of_clusters.hpp"

#include <unordered_map>

#include "cluster/hierarchical/union_find.hpp"

namespace vesk::hierarchical {

template <class T>
std::vector<uint64_t> labels_from_merges(const MergeHistory<T>& h, uint64_t n, size_t m) {
    require(h.rows() + 1 == n, "history length does not match n");
    require(m <= h.rows(), "split out of range");
    UnionFind forest(n);
    std::vector<uint64_t> representative;
    // Index n + k names the cluster that row k forms, so later rows can refer to it. at() throws
    // on an index not yet formed.
    representative.reserve(n + m);
    for (uint64_t i = 0; i < n; ++i) representative.push_back(i);
    for (size_t k = 0; k < m; ++k) {
        const MergeRow<T> row = *get_row(h, k);
        const uint64_t ra = forest.find_root(representative.at(row.idx1));
        const uint64_t rb = forest.find_root(representative.at(row.idx2));
        representative.push_back(forest.union_sets(ra, rb).second);
    }
    std::vector<uint64_t> labels(n);
    std::unordered_map<uint64_t, uint64_t> label_of_root;
    for (uint64_t i = 0; i < n; ++i) {
        // The size is read before the insertion, so a new root gets the next label. Roots r5, r5,
        // r2 give labels 0, 0, 1.
        const auto [it, fresh] = label_of_root.try_emplace(forest.find_root(i), label_of_root.size());
        labels[i] = it->second;
    }
    return labels;
}

template <class T>
std::vector<uint64_t> cut_by_number_of_clusters(const MergeHistory<T>& h, uint64_t k) {
    require(k > 0, "min_clusters must be positive");
    const size_t rows = h.rows();
    const uint64_t n = rows + 1;
    // When k > rows, k is at least n, so every point stays alone.
    if (k > rows) {
        std::vector<uint64_t> alone(n);
        for (uint64_t i = 0; i < n; ++i) alone[i] = i;
        return alone;
    }
    // With distances 1, 2, 2, 3 and k = 3, m starts at 2 and falls to 1 because row 1 ties with
    // row 2, which gives 4 clusters.
    size_t m = n - k;
    if (m < rows) {
        const T x = h.distance[m];
        while (m > 0 && h.distance[m - 1] == x) --m;
    }
    return labels_from_merges(h, n, m);
}

#define VESK_CUTS(T)                                                                                   \
    template std::vector<uint64_t> labels_from_merges<T>(const MergeHistory<T>&, uint64_t, size_t);  \
    template std::vector<uint64_t> cut_by_number_of_clusters<T>(const MergeHistory<T>&, uint64_t);
VESK_CUTS(float)
VESK_CUTS(double)

}  // namespace vesk::hierarchical
