// What the HDBSCAN hierarchy objects derive from their record: the HDBSCAN
// clusters by excess of mass with GLOSH outlier scores, the simplified
// cluster tree, and flat clusters with noise. All three walk the history
// iteratively, so histories as deep as the number of points are fine.
#pragma once

#include <cstdint>
#include <vector>

#include "cluster/hdbscan/hdbscan_common.hpp"

namespace vesk::hdbscan {

template <class T>
struct ExtractedNode {
    std::vector<uint64_t> members;   // point ids
    std::vector<uint64_t> children;  // indices into the node list
    T distance;
};

template <class T>
struct ExtractedTree {
    std::vector<ExtractedNode<T>> nodes;
    std::vector<uint64_t> roots;
};

template <class T>
struct HdbscanClusters {
    ExtractedTree<T> hierarchy;
    std::vector<T> glosh;  // one score per point
};

template <class T>
HdbscanClusters<T> extract_hdbscan(const HdbscanHierarchy<T>& record, uint64_t min_cluster_size, bool hierarchical);

template <class T>
ExtractedTree<T> extract_simplified(const HdbscanHierarchy<T>& record, uint64_t min_cluster_size);

// One label per point: 0, 1, ... for the clusters of at least
// min_cluster_size points at the cut, -1 for noise.
template <class T>
std::vector<int64_t> extract_clusters_with_noise(const HdbscanHierarchy<T>& record, uint64_t num_clusters,
                                                 uint64_t min_cluster_size);

}  // namespace vesk::hdbscan
