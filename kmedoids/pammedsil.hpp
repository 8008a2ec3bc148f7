// PAMMEDSIL: per iteration the exact change of the medoid-silhouette loss
// of every (slot, non-medoid) exchange, each by a full pass over the
// objects, and the best exchange made when it lowers the loss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kmedoids/fastmsc.hpp"
#include "kmedoids/msc.hpp"
#include "kmedoids/util.hpp"

namespace vesk::kmedoids {

// The decrease of L if object j (not a medoid) replaced the medoid of slot m.
template <class M>
double msc_swap_gain(const M& mat, const std::vector<MscAssignmentRecord<typename M::value_type>>& records, uint32_t m,
                     size_t j) {
    using T = typename M::value_type;
    const bool two = records.empty() || records[0].third.slot == no_medoid;
    double gain = msc_term(records[j].nearest.distance, records[j].second.distance);
    visit_to(mat, j, [&](size_t o, T dj) {
        if (o == j) return;
        const auto& r = records[o];
        const T d1 = r.nearest.distance, d2 = r.second.distance, d3 = r.third.distance;
        const double old_term = msc_term(d1, d2);
        double new_term;
        if (r.nearest.slot == m) {
            new_term = dj < d2 ? msc_term(dj, d2) : (two || dj < d3) ? msc_term(d2, dj) : msc_term(d2, d3);
        } else if (r.second.slot == m) {
            new_term = dj < d1 ? msc_term(dj, d1) : (two || dj < d3) ? msc_term(d1, dj) : msc_term(d1, d3);
        } else if (dj < d1) {
            new_term = msc_term(dj, d1);
        } else if (dj < d2) {
            new_term = msc_term(d1, dj);
        } else {
            return;
        }
        gain += old_term - new_term;
    });
    return gain;
}

template <class M>
SwapResult<typename M::value_type> pammedsil(const M& mat, std::span<uint64_t> meds, uint64_t max_iter) {
    auto [loss, records] = msc_initial_assignment(mat, meds);
    if (meds.size() == 1) {
        records = {};
        return single_medoid_result(mat, meds);
    }
    SwapResult<typename M::value_type> out;
    const size_t n = mat.len(), k = meds.size();
    auto search = [&] {
        Exchange best;
        double best_gain = 0.0;
        for (size_t j = 0; j < n; ++j) {
            if (meds[records[j].nearest.slot] == j) continue;
            throw_if_interrupted();
            for (uint32_t m = 0; m < k; ++m) {
                // The first largest gain, over objects and then slots.
                const double g = msc_swap_gain(mat, records, m, j);
                if (g > best_gain) {
                    best = {true, m, j};
                    best_gain = g;
                }
            }
        }
        return best;
    };
    best_exchange_iterations(
        max_iter, loss, search, [&](uint32_t b, size_t j) { return msc_perform_swap(mat, meds, records, b, j); }, out);
    out.loss = medoid_silhouette_score(loss, n);
    out.labels = labels_of(records);
    return out;
}

}  // namespace vesk::kmedoids
