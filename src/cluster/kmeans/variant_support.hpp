// Helpers the k-means variants share: the distance sums in their fixed
// orders, the seeded centres, the guards on the point tables and centre
// labels, loops over runs of points on the pool and the nearest-centre
// scans.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/matrix.hpp"
#include "api/pool.hpp"
#include "cluster/kmeans/cluster_sums.hpp"
#include "cluster/kmeans/init/seeding.hpp"
#include "cluster/kmeans/result.hpp"
#include "cluster/kmeans/util.hpp"
#include "math/unroll.hpp"

namespace vesk::variants {

// L1 distance in the eight-lane order of sqdist.
template <class T>
inline T l1_dist(const T* a, const T* b, size_t d) {
    return math::eight_lane_sum(a, b, d, math::AbsTerm{});
}

// Sum of squares of v in the same order.
template <class T>
inline T sq_norm(const T* v, size_t d) {
    return math::eight_lane_sum(v, v, d, math::ProductTerm{});
}

// An n x k table of T (memberships, distances). A table whose element
// count fits but whose bytes cannot exist is a MemoryError.
template <class T>
std::vector<T> point_table(size_t n, size_t k) {
    if (k != 0 && n > SIZE_MAX / k) throw InternalFault("point count overflow");
    if (n * k > static_cast<size_t>(PTRDIFF_MAX) / sizeof(T)) throw std::bad_alloc();
    return std::vector<T>(n * k, T(0));
}

// Label 0 of a point when there is no centre 0.
inline void require_centres(size_t n, size_t k) {
    if (n != 0 && k == 0) throw InternalFault("index out of bounds: the len is 0 but the index is 0");
}

// The job's seeded centres for `rows`: a zero-filled k x d array that the
// job's initialisation fills; points need at least one centre.
template <class T>
Matrix<T> seeded_centres(KMeansJob<T>& job, const MatrixView<T>& rows) {
    Matrix<T> centers = centre_array<T>(job.k, rows.cols);
    init_centers<T>(job.init, rows, centers, job.k);
    require_centres(rows.rows, job.k);
    return centers;
}

// body(lo, hi) over consecutive runs of points covering [0, n): on the pool
// from `parallel_from` points on, else at once on the calling thread. Each
// body writes only its own points' entries; the call's cancel token is
// tested before every run.
template <class F>
void for_point_runs(size_t n, F&& body, size_t parallel_from = 1024) {
    if (n < parallel_from) {
        body(size_t{0}, n);
        return;
    }
    CancelToken* token = current_cancel_token();
    current_pool().parallel_for(
        n,
        [&](size_t lo, size_t hi) {
            if (!token->is_set()) body(lo, hi);
        },
        256);
    if (token->is_set()) throw ComputeError("interrupted");
}

// Tests the call's cancel token every 256 points of a serial pass over the
// points, so that a pass of n x k distances stops soon after Ctrl-C.
inline void poll_point(size_t i) {
    if ((i & 255) == 255) throw_if_interrupted();
}

// The centre of `centers` nearest to x by `dist`: centre 0 first, a later
// one only when strictly nearer (lowest index wins ties; a NaN never wins,
// and a NaN distance to centre 0 keeps centre 0). k >= 1.
template <class T, class Dist>
inline size_t nearest_centre(const T* x, const Matrix<T>& centers, Dist&& dist, T& best) {
    size_t label = 0;
    best = dist(x, centers.row(0));
    for (size_t j = 1; j < centers.rows; ++j) {
        const T e = dist(x, centers.row(j));
        if (e < best) {
            best = e;
            label = j;
        }
    }
    return label;
}

}  // namespace vesk::variants
