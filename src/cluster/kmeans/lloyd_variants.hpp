// The serial and matrix-product relatives of Lloyd's algorithm and the
// point-by-point k-means of MacQueen and Hartigan-Wong. Each run takes the
// job record and returns labels, centres, iteration count and objective;
// a signal handler that raised ends it with a ComputeError carrying the
// poll's text, and Ctrl-C stops its loops through the call's cancel token.
#pragma once

#include "cluster/kmeans/result.hpp"

namespace vesk {

// Lloyd on the worker thread alone: assign, then every centre from scratch
// as the mean of its members; an emptied cluster gets the zero vector and a
// warning line in the result's stdout_text.
template <class T>
KMeansResult<T> run_lloyd_naive(KMeansJob<T> job);

// Lloyd with the point-centre cross products from one matrix product (BLAS)
// per assignment.
template <class T>
KMeansResult<T> run_lloyd_blas(KMeansJob<T> job);

// Trimmed k-means: only the points nearest their centres move the centres;
// alpha (float32 in both element types) is the trimmed share below 1, or
// the trimmed count from 1 on.
template <class T>
KMeansResult<T> run_tkmeans(KMeansJob<T> job, float alpha);

// MacQueen's online k-means: a point that finds a nearer centre moves at
// once, and both centres involved are recomputed on the spot.
template <class T>
KMeansResult<T> run_macqueen(KMeansJob<T> job);

// Hartigan-Wong: optimal-transfer passes alternating with quick-transfer
// stages, moves weighted by the cluster sizes.
template <class T>
KMeansResult<T> run_hartigan_wong(KMeansJob<T> job);

// Hartigan-Wong with one kind of pass: a quick test against each point's
// remembered alternative, else a scan of every cluster.
template <class T>
KMeansResult<T> run_hartigan_wong_quick(KMeansJob<T> job);

}  // namespace vesk
