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

// An exchange chosen by a search over every candidate.
struct Exchange {
    bool found = false;
    uint32_t slot = 0;
    size_t object = 0;
};

// Iterations of one best exchange each: `search()` gives the exchange that
// improves `loss` most, if any, and `swap(slot, object)` makes it and returns
// the new loss. The run ends after max_iter exchanges, when the search finds
// none, or after an exchange that does not lower the loss (it stays made,
// and its loss is the one reported).
template <class T, class Search, class Swap>
void best_exchange_iterations(uint64_t max_iter, double& loss, Search&& search, Swap&& swap, SwapResult<T>& out) {
    for (uint64_t iter = 0;; ++iter) {
        if (iter == max_iter) {
            out.n_iter = out.n_swap = max_iter;
            return;
        }
        const Exchange e = search();
        if (!e.found) {
            out.n_iter = iter + 1;
            out.n_swap = iter;
            return;
        }
        const double next = swap(e.slot, e.object);
        const bool improved = next < loss;
        loss = next;
        if (!improved) {
            out.n_iter = out.n_swap = iter + 1;
            return;
        }
    }
}

// k = 2: the candidate with the smallest loss, the first among equals,
// when that loss is below L.
template <class M>
SwapResult<typename M::value_type> fastmsc_two(const M& mat, std::span<uint64_t> meds, uint64_t max_iter) {
    SwapResult<typename M::value_type> out;
    auto state = two_medoid_initial_assignment(mat, meds);
    double loss = state.loss;
    auto search = [&] {
        Exchange best;
        double best_value = 0.0;
        for (size_t j = 0; j < mat.len(); ++j) {
            if (meds[state.labels[j]] == j) continue;
            throw_if_interrupted();
            const auto [value, b] = two_medoid_best_swap(mat, state, j);
            if (!best.found || value < best_value) {
                best = {true, b, j};
                best_value = value;
            }
        }
        if (!(best_value < loss)) best.found = false;
        return best;
    };
    best_exchange_iterations(
        max_iter, loss, search, [&](uint32_t b, size_t j) { return two_medoid_perform_swap(mat, meds, state, b, j); },
        out);
    out.loss = medoid_silhouette_score(loss, mat.len());
    out.labels = std::move(state.labels);
    return out;
}

// k >= 3: the largest positive gain, the first candidate among equals.
template <class M>
SwapResult<typename M::value_type> fastmsc_many(const M& mat, std::span<uint64_t> meds, uint64_t max_iter) {
    SwapResult<typename M::value_type> out;
    auto [loss, records] = msc_initial_assignment(mat, meds);
    std::vector<double> removal(meds.size()), scratch(meds.size());
    auto search = [&] {
        compute_msc_removal_losses(records, std::span<double>(removal));
        Exchange best;
        double best_gain = 0.0;
        for (size_t j = 0; j < mat.len(); ++j) {
            if (meds[records[j].nearest.slot] == j) continue;
            throw_if_interrupted();
            const auto [gain, b] = msc_best_swap_for_candidate(mat, std::span<const double>(removal), records, j,
                                                               std::span<double>(scratch));
            if (!(gain <= best_gain)) {
                best = {true, b, j};
                best_gain = gain;
            }
        }
        return best;
    };
    best_exchange_iterations(
        max_iter, loss, search, [&](uint32_t b, size_t j) { return msc_perform_swap(mat, meds, records, b, j); }, out);
    out.loss = medoid_silhouette_score(loss, mat.len());
    out.labels = labels_of(records);
    return out;
}

template <class M>
SwapResult<typename M::value_type> fastmsc(const M& mat, std::span<uint64_t> meds, uint64_t max_iter) {
    if (meds.size() == 1) return single_medoid_result(mat, meds);
    if (meds.size() == 2) return fastmsc_two(mat, meds, max_iter);
    return fastmsc_many(mat, meds, max_iter);
}

}  // namespace vesk::kmedoids
