// The weighted seedings ("kmeans++" and "kgeometric++") as one template,
// with an observer that sees every distance the seeding computes. Variants
// that need their own bookkeeping while seeding instantiate
// init_centers_with_distances with their observer.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/matrix.hpp"
#include "cluster/kmeans/init/init_method.hpp"
#include "math/kernels.hpp"

namespace vesk::seeding_detail {

// The observer of the seedings that keep no per-point state.
struct NoObserver {
    template <class T>
    void operator()(size_t, size_t, T) const {}
};

template <class T>
void copy_row(const MatrixView<T>& data, size_t from, Matrix<T>& centers, size_t to) {
    if (from >= data.rows || to >= centers.rows) throw InternalFault("assertion failed: index < dim");
    T* out = centers.row(to);
    for (size_t j = 0; j < data.cols; ++j) out[j] = data(from, j);
}

// Picks the next centre: r = total * u, then the first point after whose
// weight r drops below 0. A scan that runs out redraws with the total cut
// by the residue. A total of 0 or a non-finite one could never end that
// loop, so it is refused before the first draw.
template <class T, class Weight>
size_t weighted_draw(Pcg32& rng, T total, size_t n, Weight&& weight) {
    if (!(total > T(0)) || !std::isfinite(total)) {
        if (std::isfinite(total))
            throw ComputeError(
                "cannot choose an initial centre: every remaining point coincides with a chosen centre "
                "(the data holds fewer distinct points than k)");
        throw ComputeError(
            "cannot choose an initial centre: the seeding weights do not add up to a finite value "
            "(the data contains NaN or infinite values, or its squared distances overflow)");
    }
    for (;;) {
        T r = total * unit_float<T>(rng);
        for (size_t j = 0; j < n; ++j) {
            r -= weight(j);
            if (r < T(0)) return j;
        }
        total = total - r;
    }
}

// Observer: observe(point, centre, squared distance), called in point order
// after each distance pass, on the calling thread. The data is reached
// through two callables, so dense and CSR input share the seeding:
// copy_first(row, centre) writes data row `row` into centre row `centre`,
// and row_major(storage) returns a row-major view of the whole data
// (copied into `storage` when it is not one already).
template <class T, bool Geometric, class CopyFirst, class RowMajor, class Observer>
void weighted_seeding_over(Pcg32& rng, size_t n, size_t d, CopyFirst&& copy_first, RowMajor&& row_major,
                           Matrix<T>& centers, size_t k, Observer&& observe, bool observe_all) {
    const size_t first = static_cast<size_t>(uniform_index(rng, n));
    if (k == 0) throw InternalFault("the first initial centre does not fit into an empty centre array");
    copy_first(first, size_t{0});

    std::vector<T> w(n, std::numeric_limits<T>::infinity());
    Matrix<T> storage;
    const MatrixView<T> rows = row_major(storage);
    std::vector<T> dist(n, T(0));
    auto weight = [&](size_t j) { return Geometric ? std::sqrt(w[j]) : w[j]; };

    // Without an observer the last centre needs no distance pass.
    const size_t passes = observe_all ? k : k - 1;
    for (size_t c = 0; c < passes; ++c) {
        // A cancelled call stops here rather than after all k centres.
        if (current_cancel_token()->is_set()) throw ComputeError("interrupted");
        const std::span<const T> centre(centers.row(c), d);
        math::squared_distances_to_rows<T>(centre, rows, d, std::span<T>(dist));
        if (c + 1 == k) {
            for (size_t j = 0; j < n; ++j) observe(j, c, dist[j]);
            break;
        }
        T total = T(0);
        for (size_t j = 0; j < n; ++j) {
            observe(j, c, dist[j]);
            if (dist[j] < w[j]) w[j] = dist[j];  // a NaN distance keeps the weight
            total += weight(j);
        }
        const size_t chosen = weighted_draw<T>(rng, total, n, weight);
        copy_row(rows, chosen, centers, c + 1);
    }
}

template <class T, bool Geometric, class Observer>
void weighted_seeding(Pcg32& rng, const MatrixView<T>& data, Matrix<T>& centers, size_t k, Observer&& observe,
                      bool observe_all) {
    weighted_seeding_over<T, Geometric>(
        rng, data.rows, data.cols, [&](size_t from, size_t to) { copy_row(data, from, centers, to); },
        [&](Matrix<T>& storage) { return to_standard_layout(data, storage); }, centers, k, observe, observe_all);
}

template <class T>
void copy_fixed(const Matrix<T>& fixed, Matrix<T>& centers, size_t k) {
    if (k == 0) return;
    if (fixed.rows < k || fixed.cols != centers.cols || centers.rows < k)
        throw InternalFault("fixed initial centres do not match the centre array");
    for (size_t i = 0; i < k; ++i)
        for (size_t j = 0; j < fixed.cols; ++j) centers(i, j) = fixed(i, j);
}

}  // namespace vesk::seeding_detail

namespace vesk {

// Seeds like init_centers and reports every computed distance to `observe`;
// "random" and "first" compute none and are refused; fixed centres are
// copied without a call to the observer.
template <class T, class Observer>
void init_centers_with_distances(InitMethod<T>& method, const MatrixView<T>& data, Matrix<T>& centers, size_t k,
                                 Observer&& observe) {
    using namespace seeding_detail;
    if (centers.rows != k || centers.cols != data.cols) throw InternalFault("centre array is not k x d");
    if (auto* m = std::get_if<init_kind::KMeansPlusPlus>(&method)) {
        weighted_seeding<T, false>(m->rng, data, centers, k, observe, true);
    } else if (auto* m = std::get_if<init_kind::KGeometricPlusPlus>(&method)) {
        weighted_seeding<T, true>(m->rng, data, centers, k, observe, true);
    } else if (auto* m = std::get_if<init_kind::Fixed<T>>(&method)) {
        copy_fixed(m->centers, centers, k);
    } else {
        throw InternalFault("Distances not provided by this initialization.");
    }
}

}  // namespace vesk
