// Bound-accelerated k-means: Elkan, simplified Elkan, Hamerly, simplified
// Hamerly, Exponion and Shallot. Each gives the labels Lloyd's algorithm
// would give (up to ties and rounding) while skipping most point-to-centre
// distances with triangle-inequality bounds. The objective is not computed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "api/matrix.hpp"
#include "cluster/kmeans/result.hpp"

namespace vesk {

template <class T> KMeansResult<T> run_elkan(KMeansJob<T> job);
template <class T> KMeansResult<T> run_simp_elkan(KMeansJob<T> job);
template <class T> KMeansResult<T> run_hamerly(KMeansJob<T> job);
template <class T> KMeansResult<T> run_simp_hamerly(KMeansJob<T> job);
template <class T> KMeansResult<T> run_exponion(KMeansJob<T> job);
template <class T> KMeansResult<T> run_shallot(KMeansJob<T> job);

enum class BoundedVariant { elkan, simp_elkan, hamerly, simp_hamerly, exponion, shallot };

// The per-point state after the first assignment and after every pass,
// with the centres that assignment or pass measured against. `bounds` holds
// `width` values per point: Elkan's row of k (the own label's entry is the
// upper bound, the others lower bounds) or the Hamerly pair (upper, lower).
template <class T>
struct BoundsSnapshot {
    const Matrix<T>& centers;
    std::span<const uint64_t> labels;
    std::span<const T> bounds;
    size_t width;
    std::span<const uint64_t> second_labels;  // Shallot only, else empty
};

struct BoundedStats {
    uint64_t distances = 0;  // point-to-centre distances computed after the first assignment
};

template <class T>
struct BoundedOptions {
    std::function<void(const BoundsSnapshot<T>&)> observe;  // for tests; empty in normal runs
    BoundedStats* stats = nullptr;
    size_t serial_below = 1024;  // Exponion and Shallot pass points serially below this count
    // For the tests: how the passes go, each fixed in place of the run's own
    // choice (SearchFirst, lane_scans_pay, Frame::balance). No choice
    // changes a value.
    std::optional<bool> search_first;
    std::optional<bool> lane_scans;
    std::optional<bool> balance;
};

template <class T>
KMeansResult<T> run_bounded_kmeans(BoundedVariant variant, KMeansJob<T> job, const BoundedOptions<T>& options);

}  // namespace vesk
