// Lloyd's algorithm on the shared pool, and the first assignment that the
// Lloyd family (Lloyd, MacQueen, Hartigan-Wong, fuzzy c-means) starts from.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "api/matrix.hpp"
#include "cluster/kmeans/init/init_method.hpp"
#include "cluster/kmeans/result.hpp"

namespace vesk {

// Per-chunk counts, coordinate sums (k x d) and inertia of an assignment.
template <class T>
struct LloydChunkTotals {
    std::vector<uint64_t> counts;
    std::vector<T> sums;
    T inertia = T(0);
};

// Places the initial centres and assigns every point to its nearest one
// (lowest index among equals; NaN never wins). Fills the caller's zeroed
// centres (k x d), labels (n), counts (k) and sums (k x d); returns the
// inertia of that assignment. The centres stay the initial centres.
template <class T>
T lloyd_initial_assignment(InitMethod<T>& init, const MatrixView<T>& data, uint64_t k, Matrix<T>& centers,
                           std::span<uint64_t> labels, std::span<uint64_t> counts, Matrix<T>& sums);

// The working state of a Lloyd-family run after its first assignment: the
// data as contiguous rows (strided input copied into `storage`), the initial
// centres, and the labels, counts, coordinate sums and inertia of the first
// assignment.
template <class T>
struct LloydStart {
    Matrix<T> storage;
    MatrixView<T> rows;
    Matrix<T> centers;
    Matrix<T> sums;
    std::vector<uint64_t> counts;
    std::vector<uint64_t> labels;
    T inertia = T(0);
};

// Allocates the working state of a run and makes its first assignment
// (lloyd_initial_assignment) from the job's initialisation.
template <class T>
LloydStart<T> lloyd_start(KMeansJob<T>& job);

// Runs Lloyd's algorithm; the objective is the inertia of the last
// assignment. Polls for signals once per iteration; an interrupt ends the
// run with a ComputeError carrying the poll's text.
template <class T>
KMeansResult<T> run_lloyd(KMeansJob<T> job);

}  // namespace vesk
