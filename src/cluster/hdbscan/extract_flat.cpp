// Flat clusters with noise: the history is cut where the number of
// clusters of at least min_cluster_size points is num_clusters (the last
// such row), or else comes closest to it (the first such row).
#include <cstdlib>

#include "api/errors.hpp"
#include "cluster/hdbscan/extraction.hpp"

namespace vesk::hdbscan {

template <class T>
std::vector<int64_t> extract_clusters_with_noise(const HdbscanHierarchy<T>& record, uint64_t num_clusters,
                                                 uint64_t min_cluster_size) {
    require(num_clusters > 0, "num_clusters must be positive");
    require(min_cluster_size > 0, "min_cluster_size must be positive");
    const auto& h = record.history;
    const uint64_t n = record.core_distances.size();
    if (h.rows() == 0) return std::vector<int64_t>(n, 0);
    auto size_of = [&](uint64_t x) { return x < n ? uint64_t(1) : h.size.at(x - n); };
    auto counts = [&](uint64_t s) { return int64_t(s >= min_cluster_size); };
    const int64_t want = static_cast<int64_t>(num_clusters);
    int64_t c = min_cluster_size == 1 ? static_cast<int64_t>(n) : 0;
    int64_t closest = static_cast<int64_t>(n);
    size_t applied = 0;
    for (size_t r = 0; r < h.rows(); ++r) {
        c += counts(h.size[r]) - counts(size_of(h.idx1[r])) - counts(size_of(h.idx2[r]));
        if (c == want || std::abs(c - want) < std::abs(closest - want)) {
            applied = r + 1;
            closest = c;
        }
    }
    // Walking down from the cut, each row's cluster lies in the slot of the
    // row that took it in, or starts a slot of its own (0 collects noise).
    std::vector<int64_t> labels(n, -1);
    std::vector<uint64_t> slot_of(applied, 0);
    std::vector<char> met(applied, 0);
    uint64_t next_slot = 1;
    for (size_t r = applied; r-- > 0;) {
        const uint64_t slot = met[r] ? slot_of[r] : (h.size[r] >= min_cluster_size ? next_slot++ : 0);
        for (const uint64_t x : {h.idx1[r], h.idx2[r]}) {
            if (x < n) {
                labels.at(x) = static_cast<int64_t>(slot) - 1;
            } else {
                slot_of.at(x - n) = slot;
                met[x - n] = 1;
            }
        }
    }
    return labels;
}

template std::vector<int64_t> extract_clusters_with_noise<float>(const HdbscanHierarchy<float>&, uint64_t, uint64_t);
template std::vector<int64_t> extract_clusters_with_noise<double>(const HdbscanHierarchy<double>&, uint64_t, uint64_t);

}  // namespace vesk::hdbscan
