// FastMSC: per iteration the single best exchange of a medoid for a
// non-medoid, each candidate's k exchanges evaluated in one pass over the
// objects; the score reported is the medoid silhouette 1 - L/N.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kmedoids/msc.hpp"
#include "kmedoids/util.hpp"

namespace vesk::kmedoids {

// 1 - L/N.
inline double medoid_silhouette_score(double loss, size_t n) { return 1.0 - loss / static_cast<double>(n); }

// k = 2: the candidate with the smallest loss, the first among equals.
template <class M>
SwapResult<typename M::value_type> fastmsc_two(const M& mat, std::span<uint64_t> meds, uint64_t max_iter) {
    SwapResult<typename M::value_type> out;
    auto state = two_medoid_initial_assignment(mat, meds);
    double loss = state.loss;
    const size_t n = mat.len();
    uint64_t iter = 0;
    while (true) {
        if (iter == max_iter) {
            out.n_iter = out.n_swap = max_iter;
            break;
        }
        bool taken = false;
        double best = 0.0;
        uint32_t slot = 0;
        size_t candidate = 0;
        for (size_t j = 0; j < n; ++j) {
            if (meds[state.labels[j]] == j) continue;
            throw_if_interrupted();
            const auto [value, b] = two_medoid_best_swap(mat, state, j);
            if (!taken || value < best) {
                taken = true;
                best = value;
                slot = b;
                candidate = j;
            }
        }
        if (!taken || !(best < loss)) {
            out.n_iter = iter + 1;
            out.n_swap = iter;
            break;
        }
        const double next = two_medoid_perform_swap(mat, meds, state, slot, candidate);
        const bool improved = next < loss;
        loss = next;  // the reported loss belongs to the medoids kept
        ++iter;
        if (!improved) {
            out.n_iter = out.n_swap = iter;
            break;
        }
    }
    out.loss = medoid_silhouette_score(loss, n);
    out.labels = std::move(state.labels);
    return out;
}

// k >= 3: the largest positive gain, the first candidate among equals.
template <class M>
SwapResult<typename M::value_type> fastmsc_many(const M& mat, std::span<uint64_t> meds, uint64_t max_iter) {
    SwapResult<typename M::value_type> out;
    auto [loss, records] = msc_initial_assignment(mat, meds);
    const size_t n = mat.len(), k = meds.size();
    std::vector<double> removal(k), scratch(k);
    uint64_t iter = 0;
    while (true) {
        if (iter == max_iter) {
            out.n_iter = out.n_swap = max_iter;
            break;
        }
        compute_msc_removal_losses(records, std::span<double>(removal));
        bool taken = false;
        double best = 0.0;
        uint32_t slot = 0;
        size_t candidate = 0;
        for (size_t j = 0; j < n; ++j) {
            if (meds[records[j].nearest.slot] == j) continue;
            throw_if_interrupted();
            const auto [gain, b] = msc_best_swap_for_candidate(mat, std::span<const double>(removal), records, j,
                                                               std::span<double>(scratch));
            if (!(gain <= best)) {
                taken = true;
                best = gain;
                slot = b;
                candidate = j;
            }
        }
        if (!taken) {
            out.n_iter = iter + 1;
            out.n_swap = iter;
            break;
        }
        const double next = msc_perform_swap(mat, meds, records, slot, candidate);
        const bool improved = next < loss;
        loss = next;  // the reported loss belongs to the medoids kept
        ++iter;
        if (!improved) {
            out.n_iter = out.n_swap = iter;
            break;
        }
    }
    out.loss = medoid_silhouette_score(loss, n);
    out.labels = msc_labels_of(records);
    return out;
}

template <class M>
SwapResult<typename M::value_type> fastmsc(const M& mat, std::span<uint64_t> meds, uint64_t max_iter) {
    if (meds.size() == 1) return single_medoid_result(mat, meds);
    if (meds.size() == 2) return fastmsc_two(mat, meds, max_iter);
    return fastmsc_many(mat, meds, max_iter);
}

}  // namespace vesk::kmedoids
