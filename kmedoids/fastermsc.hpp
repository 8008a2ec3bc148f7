// FasterMSC: the candidates are scanned in order and an exchange is made as
// soon as one raises the medoid silhouette; a pass after the first ends at
// the candidate of the most recent exchange. DynMSC runs the same passes for
// every number of clusters it tries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kmedoids/fastmsc.hpp"
#include "kmedoids/msc.hpp"
#include "kmedoids/util.hpp"

namespace vesk::kmedoids {

struct PassCounts {
    uint64_t n_iter = 0;
    uint64_t n_swap = 0;
};

// The eager passes over objects 0..n-1. `is_medoid(j)` skips a candidate,
// `consider(j)` gives (whether the exchange is taken, slot), `swap(b, j)`
// makes it and returns the new loss. The run ends after a pass without an
// exchange or whose loss is not below its start.
template <class IsMedoid, class Consider, class Swap>
PassCounts eager_msc_passes(size_t n, uint64_t max_iter, double& loss, IsMedoid&& is_medoid, Consider&& consider,
                            Swap&& swap) {
    PassCounts counts;
    size_t stop = n;
    while (counts.n_iter < max_iter) {
        ++counts.n_iter;
        const uint64_t swaps_before = counts.n_swap;
        const double loss_before = loss;
        for (size_t j = 0; j < n; ++j) {
            if (j == stop) break;
            if (is_medoid(j)) continue;
            throw_if_interrupted();
            const auto [take, b] = consider(j);
            if (!take) continue;
            loss = swap(b, j);
            ++counts.n_swap;
            stop = j;
        }
        if (counts.n_swap == swaps_before || loss >= loss_before) break;
    }
    return counts;
}

// k = 2 passes on `state`; an exchange unless its loss is not below L.
template <class M>
PassCounts fastermsc_two_passes(const M& mat, std::span<uint64_t> meds, TwoMedoidState<typename M::value_type>& state,
                                double& loss, uint64_t max_iter) {
    return eager_msc_passes(
        mat.len(), max_iter, loss, [&](size_t j) { return meds[state.labels[j]] == j; },
        [&](size_t j) {
            const auto [value, b] = two_medoid_best_swap(mat, state, j);
            return std::pair<bool, uint32_t>{!(value >= loss), b};
        },
        [&](uint32_t b, size_t j) { return two_medoid_perform_swap(mat, meds, state, b, j); });
}

// k >= 3 passes on `records` and their current `removal` values; an
// exchange unless its gain is at most 0.
template <class M>
PassCounts fastermsc_many_passes(const M& mat, std::span<uint64_t> meds,
                                 std::vector<MscAssignmentRecord<typename M::value_type>>& records,
                                 std::span<double> removal, double& loss, uint64_t max_iter) {
    std::vector<double> scratch(meds.size());
    return eager_msc_passes(
        mat.len(), max_iter, loss, [&](size_t j) { return meds[records[j].nearest.slot] == j; },
        [&](size_t j) {
            const auto [gain, b] = msc_best_swap_for_candidate(mat, std::span<const double>(removal), records, j,
                                                               std::span<double>(scratch));
            return std::pair<bool, uint32_t>{!(gain <= 0.0), b};
        },
        [&](uint32_t b, size_t j) {
            const double next = msc_perform_swap(mat, meds, records, b, j);
            compute_msc_removal_losses(records, removal);
            return next;
        });
}

template <class M>
SwapResult<typename M::value_type> fastermsc(const M& mat, std::span<uint64_t> meds, uint64_t max_iter) {
    if (meds.size() == 1) return single_medoid_result(mat, meds);
    SwapResult<typename M::value_type> out;
    double loss = 0.0;
    PassCounts counts;
    if (meds.size() == 2) {
        auto state = two_medoid_initial_assignment(mat, meds);
        loss = state.loss;
        counts = fastermsc_two_passes(mat, meds, state, loss, max_iter);
        out.labels = std::move(state.labels);
    } else {
        auto [initial, records] = msc_initial_assignment(mat, meds);
        loss = initial;
        std::vector<double> removal(meds.size());
        compute_msc_removal_losses(records, std::span<double>(removal));
        counts = fastermsc_many_passes(mat, meds, records, std::span<double>(removal), loss, max_iter);
        out.labels = labels_of(records);
    }
    out.loss = medoid_silhouette_score(loss, mat.len());
    out.n_iter = counts.n_iter;
    out.n_swap = counts.n_swap;
    return out;
}

}  // namespace vesk::kmedoids
