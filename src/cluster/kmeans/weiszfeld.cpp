/*
 * Moves one cluster's estimate y through a fixed number of Weiszfeld steps. Each step weights
 * every member by the inverse of its distance from the estimate at the start of that step, then
 * replaces the estimate with the weighted mean. When members coincide with the estimate, the new
 * value is blended back towards the step's start. Only the first step may use the distances stored
 * per point; later steps recompute them against y0.
 */
#include "cluster/kmeans/weiszfeld.hpp"

#include <bit>
#include <cmath>
#include <vector>

#include "api/interrupt.hpp"
#include "cluster/kmeans/variant_support.hpp"

namespace vesk {

namespace {

// Members nearer than sqrt(machine epsilon) count as lying on the estimate.
template <class T> T coincidence_threshold();
template <> float coincidence_threshold<float>() { return std::bit_cast<float>(0x39B504F3u); }
template <> double coincidence_threshold<double>() { return 1.4901161193847656e-8; }  // 2^-26

}  // namespace

template <class T>
void weiszfeld_steps(std::span<T> y, uint64_t steps, const MatrixView<T>& rows, std::span<const size_t> members,
                     std::span<const T> stored, FirstDistances first) {
    using variants::sq_norm;
    const size_t d = y.size();
    const T threshold = coincidence_threshold<T>();
    // The buffers are allocated once and refilled at the start of every step.
    std::vector<T> y0(d), A(d), R(d);
    for (uint64_t s = 0; s < steps; ++s) {
        throw_if_interrupted();  // `steps` has no upper limit
        // y0 fixes the step's starting point: every distance and R are measured from it, and y
        // itself is overwritten only at the end.
        std::copy(y.begin(), y.end(), y0.begin());
        std::fill(A.begin(), A.end(), T(0));
        std::fill(R.begin(), R.end(), T(0));
        T W = T(0);
        uint64_t coincident = 0;
        for (const size_t p : members) {
            const T* x = rows.row(p);
            T dist;
            if (s == 0 && first == FirstDistances::squared) dist = std::sqrt(stored[p]);
            else if (s == 0 && first == FirstDistances::plain) dist = stored[p];
            else dist = std::sqrt(sqdist(x, y0.data(), d));
            // A NaN distance takes the weighted branch. A member within the threshold is only
            // counted, because 1/dist would be huge or infinite.
            if (dist > threshold || std::isnan(dist)) {
                const T w = T(1) / dist;
                for (size_t j = 0; j < d; ++j) {
                    A[j] = w * x[j] + A[j];
                    // R sums (x - y0) / dist, one unit-length pull towards each member that does
                    // not coincide with the estimate.
                    R[j] = (x[j] - y0[j]) * w + R[j];
                }
                W = W + w;
            } else {
                coincident += 1;
            }
        }
        // When no member was weighted (there are no members, or all of them coincide), y stays as
        // it is, and the next step still polls for interruption.
        if (W == T(0)) continue;  // every member on the estimate, or none: stay
        const T inv = T(1) / W;
        for (size_t j = 0; j < d; ++j) A[j] = A[j] * inv;  // the weighted mean
        // With no coincident member, this is the plain Weiszfeld step: y becomes the weighted
        // mean.
        if (coincident == 0) {
            std::copy(A.begin(), A.end(), y.begin());
            continue;
        }
        const T r = std::sqrt(sq_norm(R.data(), d));
        T gamma = T(1);
        // gamma = coincident / r, capped at 1. For example, 2 coincident members and r = 4 give
        // gamma 0.5, so y lands halfway between y0 and the mean. If r is at or below the
        // threshold, or r is no greater than the count, y stays at y0.
        if (r > threshold) {
            const T q = static_cast<T>(coincident) / r;
            if (q < T(1)) gamma = q;  // a NaN quotient keeps gamma 1
        }
        const T rest = T(1) - gamma;
        for (size_t j = 0; j < d; ++j) y[j] = gamma * y0[j] + (rest * A[j]);
    }
}

template void weiszfeld_steps<float>(std::span<float>, uint64_t, const MatrixView<float>&, std::span<const size_t>,
                                     std::span<const float>, FirstDistances);
template void weiszfeld_steps<double>(std::span<double>, uint64_t, const MatrixView<double>&,
                                      std::span<const size_t>, std::span<const double>, FirstDistances);

}  // namespace vesk
