// The silhouette of a label assignment and the medoid silhouette of a set
// of medoids, over a dissimilarity matrix, in float64 for every element type.
//
// Only label values that some object carries are clusters: the labels are
// renumbered densely in increasing order of value, so b runs over the
// non-empty other clusters in that order and the cluster table has one
// entry per cluster present, whatever the label values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "kmedoids/util.hpp"

namespace vesk::kmedoids {

// The clusters of an assignment: each object's dense cluster number and
// each cluster's size.
struct DenseClusters {
    std::vector<uint32_t> labels;
    std::vector<uint32_t> sizes;
};

inline DenseClusters dense_clusters(std::span<const uint64_t> assi) {
    std::vector<uint64_t> values(assi.begin(), assi.end());
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    DenseClusters out;
    out.labels.resize(assi.size());
    out.sizes.assign(values.size(), 0);
    for (size_t i = 0; i < assi.size(); ++i) {
        const auto c = static_cast<uint32_t>(std::lower_bound(values.begin(), values.end(), assi[i]) - values.begin());
        out.labels[i] = c;
        ++out.sizes[c];
    }
    return out;
}

// The silhouette of one object from its summed dissimilarity to every
// cluster (itself excluded) and the cluster sizes: 0 when it is alone in its
// cluster or no other cluster exists.
inline double object_silhouette(std::span<const double> sums, std::span<const uint32_t> sizes, uint32_t own) {
    const uint32_t own_count = sizes[own] - 1;
    if (own_count == 0) return 0.0;
    const double a = sums[own] / static_cast<double>(own_count);
    bool found = false;
    double b = 0.0;
    for (uint32_t c = 0; c < sums.size(); ++c) {
        if (c == own || sizes[c] == 0) continue;
        const double mean = sums[c] / static_cast<double>(sizes[c]);
        if (!found || mean < b) b = mean;
        found = true;
    }
    if (!found) return 0.0;
    if (a > b) return a > 0.0 ? (b - a) / a : 0.0;
    return b > 0.0 ? (b - a) / b : 0.0;
}

// The silhouette of object i; `sums` (one entry per cluster) is scratch.
template <class M>
double row_silhouette(const M& mat, const DenseClusters& clusters, size_t i, std::span<double> sums) {
    std::fill(sums.begin(), sums.end(), 0.0);
    const uint32_t* labels = clusters.labels.data();
    auto add = [&](size_t j, auto d) { sums[labels[j]] += static_cast<double>(d); };
    const size_t n = clusters.labels.size();
    mat.visit(i, 0, i, add);
    mat.visit(i, i + 1, n, add);
    return object_silhouette(sums, clusters.sizes, labels[i]);
}

// The assertions of both silhouettes: objects 0..n-1 are read from the
// leading n x n block, so n may not exceed the side.
template <class M>
void require_assignment_fits(const M& mat, size_t n) {
    require(mat.is_square(), "Dissimilarity matrix is not square");
    if (n > mat.len())
        throw InternalFault("assignment of " + std::to_string(n) + " objects is longer than the matrix side " +
                            std::to_string(mat.len()));
}

// (score, per-object values when `samples`); NaN for no object, 0 for one cluster.
template <class M>
std::pair<double, std::vector<double>> silhouette(const M& mat, std::span<const uint64_t> assi, bool samples) {
    require_assignment_fits(mat, assi.size());
    const size_t n = assi.size();
    std::vector<double> values(samples ? n : 0, 0.0);
    if (n == 0) return {std::numeric_limits<double>::quiet_NaN(), std::move(values)};
    const DenseClusters clusters = dense_clusters(assi);
    if (clusters.sizes.size() == 1) return {0.0, std::move(values)};
    std::vector<double> sums(clusters.sizes.size());
    double total = 0.0;
    for (size_t i = 0; i < n; ++i) {
        throw_if_interrupted();
        const double s = row_silhouette(mat, clusters, i, sums);
        if (samples) values[i] = s;
        total += s;
    }
    return {total / static_cast<double>(n), std::move(values)};
}

// (score, per-object values when `samples`): 1 - d1/d2 per object, d1 and d2
// its two smallest dissimilarities to the medoids (row = object).
template <class M>
std::pair<double, std::vector<double>> medoid_silhouette(const M& mat, std::span<const uint64_t> meds, bool samples) {
    using T = typename M::value_type;
    require(mat.is_square(), "Dissimilarity matrix is not square");
    const size_t n = mat.len();
    require(static_cast<uint64_t>(n) <= 4294967295ULL, "N is too large");
    std::vector<double> values(samples ? n : 0, 1.0);
    const size_t k = meds.size();
    if (k == 1) return {1.0, std::move(values)};
    require(k != 0 && k <= n, "invalid k, must be over 1 and at most N");
    require_medoids_below(meds, n);
    double ratios = 0.0;
    for (size_t i = 0; i < n; ++i) {
        poll_every_1024(i);
        const T x0 = mat.get(i, meds[0]), x1 = mat.get(i, meds[1]);
        T nearest = x0 < x1 ? x0 : x1, second = x0 < x1 ? x1 : x0;
        for (size_t m = 2; m < k; ++m) {
            const T x = mat.get(i, meds[m]);
            if (x < nearest) {
                second = nearest;
                nearest = x;
            } else if (x < second) {
                second = x;
            }
        }
        if (nearest == T{0}) continue;
        const double r = static_cast<double>(nearest) / static_cast<double>(second);
        ratios += r;
        if (samples) values[i] = 1.0 - r;
    }
    return {1.0 - ratios / static_cast<double>(n), std::move(values)};
}

}  // namespace vesk::kmedoids
