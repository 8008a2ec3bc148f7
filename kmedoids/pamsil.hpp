// PAMSIL: per iteration every exchange of a medoid for a non-medoid is
// scored from scratch by the silhouette of the nearest-medoid assignment,
// and the best one is made when it raises the silhouette.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kmedoids/alternating.hpp"
#include "kmedoids/silhouette.hpp"
#include "kmedoids/util.hpp"

namespace vesk::kmedoids {

template <class M>
SwapResult<typename M::value_type> pamsil(const M& mat, std::span<uint64_t> meds, uint64_t max_iter) {
    SwapResult<typename M::value_type> out;
    out.labels.resize(mat.len());
    assign_to_nearest(mat, meds, out.labels);
    if (meds.size() == 1) {
        const auto [changed, loss] = best_single_medoid(mat, out.labels, meds);
        out.loss = loss;
        out.n_iter = 1;
        out.n_swap = changed ? 1 : 0;
        return out;
    }
    auto score = [&] { return silhouette(mat, out.labels, false).first; };
    double current = score();
    const size_t n = mat.len(), k = meds.size();
    auto is_medoid = [&](size_t j) { return std::find(meds.begin(), meds.end(), j) != meds.end(); };
    for (uint64_t t = 1; t <= max_iter; ++t) {
        double best = 0.0;
        bool taken = false;
        size_t slot = 0, object = 0;
        for (size_t i = 0; i < k; ++i) {
            const uint64_t kept = meds[i];
            for (size_t j = 0; j < n; ++j) {
                if (j == kept || is_medoid(j)) continue;
                // Each trial swaps j into slot i, reassigns every label, scores the result and
                // puts the old medoid back, so `out.labels` ends up holding the last trial's
                // assignment.
                meds[i] = j;
                assign_to_nearest(mat, meds, out.labels);
                const double s = score();
                meds[i] = kept;
                // Strict comparison keeps the first (slot, object) pair among equal scores.
                if (s > best) {
                    best = s;
                    taken = true;
                    slot = i;
                    object = j;
                }
            }
        }
        // Stopping at iteration t means t - 1 swaps were made, one in each earlier iteration.
        if (!taken || best <= current) {
            out.n_iter = t;
            out.n_swap = t - 1;
            break;
        }
        meds[slot] = object;
        current = best;
        out.n_iter = out.n_swap = t;
    }
    // Recomputes the labels for the final medoids, replacing those left by the last trial.
    assign_to_nearest(mat, meds, out.labels);
    // Here the loss holds the silhouette, where higher is better.
    out.loss = current;
    return out;
}

}  // namespace vesk::kmedoids
