// The k-means variants that change the objective or the centre estimate:
// k-medians, k-geometric-medians, k-harmonic means, fuzzy c-means, and
// k-geometric (centres moved towards geometric medians by Weiszfeld steps)
// in a plain form and one with a single lower bound per point.
//
// Each runs on the worker thread of an interruptible call, checks the
// call's cancel token once per iteration and fails with "interrupted" once
// it is set. Argument checks inside a run are internal faults.
#pragma once

#include <cstdint>

#include "cluster/kmeans/result.hpp"

namespace vesk {

// Assigns by L1 distance, moves centres to coordinate-wise medians (the
// upper middle value of an even count); the objective sums Euclidean
// distances. Polls for signals once, after the first assignment.
template <class T>
KMeansResult<T> run_kmedians(KMeansJob<T> job);

// Geometric medians by averaged stochastic steps of size gamma / (sqrt(D)
// * w^alpha); the objective sums Euclidean distances divided by sqrt(d).
template <class T>
KMeansResult<T> run_kgmedians(KMeansJob<T> job, T gamma, T alpha);

// k-harmonic means with exponent p; stops when the objective changes by
// less than tol. Polls for signals once, before the first iteration.
template <class T>
KMeansResult<T> run_kharmonic(KMeansJob<T> job, T p);

// Fuzzy c-means with fuzziness m > 1, started from the Lloyd family's first
// assignment; stops when no label changes. Ignores tol.
template <class T>
FuzzyCMeansResult<T> run_fuzzy_lloyd(KMeansJob<T> job, T m);

// Lloyd-type assignment with `steps` Weiszfeld steps per centre update; the
// result's labels and objective (sum of Euclidean distances) come from a
// final pass over the final centres.
template <class T>
KMeansResult<T> run_kgeometric(KMeansJob<T> job, uint64_t steps);

// The same centre update with one lower bound per point on the distance to
// every other centre, which lets most points skip the full scan.
template <class T>
KMeansResult<T> run_kgeometric_sh(KMeansJob<T> job, uint64_t steps);

}  // namespace vesk
