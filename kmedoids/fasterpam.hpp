// FasterPAM: visits the objects one by one and performs, eagerly, the best
// swap that brings the visited object in as a medoid as soon as it lowers
// the loss. Randomised FasterPAM visits them in an order drawn once from a
// seeded ChaCha12; parallel FasterPAM (par_fasterpam.hpp) runs the same
// passes with the loops over all objects spread over a pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kmedoids/util.hpp"
#include "random/chacha12.hpp"
#include "random/draws.hpp"

namespace vesk::kmedoids {

// The passes of the eager swap search over `order` (object numbers). A pass
// ends at the object swapped last, so the run ends once every object has
// been visited since the last swap without improvement; it also ends after
// a pass without swap, or whose loss is not below the loss it started with
// (a NaN loss does not end it). `best_swap(j)` gives (change, slot) and
// `swap(b, j)` performs a swap and returns the new loss; the removal losses
// are refilled after each swap.
template <class T, class BestSwap, class Swap>
void eager_swap_passes(std::span<const uint64_t> order, std::span<const uint64_t> meds,
                       std::vector<AssignmentRecord<T>>& records, std::span<Loss<T>> removal, uint64_t max_iter,
                       BestSwap&& best_swap, Swap&& swap, SwapResult<T>& out) {
    const size_t n = records.size();
    size_t last_swap = n;
    while (out.n_iter < max_iter) {
        ++out.n_iter;
        const uint64_t swaps_before = out.n_swap;
        const Loss<T> loss_before = out.loss;
        for (const uint64_t j : order) {
            if (j == last_swap) break;
            if (meds[records[j].nearest.slot] == j) continue;
            throw_if_interrupted();
            const auto [change, b] = best_swap(j);
            if (change >= Loss<T>{}) continue;  // a NaN change is taken
            ++out.n_swap;
            last_swap = j;
            out.loss = swap(b, j);
            compute_removal_losses(records, removal);
        }
        if (out.n_swap == swaps_before || out.loss >= loss_before) break;
    }
    out.labels = labels_of(records);
}

// FasterPAM over the objects in `order`, sequentially.
template <class M>
SwapResult<typename M::value_type> fasterpam_in_order(const M& mat, std::span<uint64_t> meds, uint64_t max_iter,
                                                      std::span<const uint64_t> order) {
    using T = typename M::value_type;
    SwapResult<T> out;
    auto [loss, records] = initial_assignment(mat, meds);
    out.loss = loss;
    std::vector<Loss<T>> removal(meds.size()), scratch(meds.size());
    compute_removal_losses<T>(records, removal);
    eager_swap_passes<T>(
        order, meds, records, removal, max_iter,
        [&](size_t j) { return best_swap_for_candidate(mat, std::span<const Loss<T>>(removal), records, j, scratch); },
        [&](uint32_t b, size_t j) { return perform_swap(mat, meds, records, b, j); }, out);
    return out;
}

// The visiting order of randomised and parallel FasterPAM: a permutation
// of the N objects drawn from the generator.
inline std::vector<uint64_t> visiting_order(ChaCha12& generator, size_t n) {
    std::vector<uint64_t> order;
    order.reserve(n);
    for (size_t i : sample_distinct_indices(generator, n, n)) order.push_back(i);
    return order;
}

template <class M>
SwapResult<typename M::value_type> fasterpam(const M& mat, std::span<uint64_t> meds, uint64_t max_iter) {
    if (meds.size() == 1) return single_medoid_result(mat, meds);
    std::vector<uint64_t> order(mat.len());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    return fasterpam_in_order(mat, meds, max_iter, order);
}

template <class M>
SwapResult<typename M::value_type> rand_fasterpam(const M& mat, std::span<uint64_t> meds, uint64_t max_iter,
                                                  ChaCha12& generator) {
    if (meds.size() == 1) return single_medoid_result(mat, meds);
    // The assertions come before the order is drawn.
    require_assignable(mat, meds.size());
    const std::vector<uint64_t> order = visiting_order(generator, mat.len());
    return fasterpam_in_order(mat, meds, max_iter, order);
}

}  // namespace vesk::kmedoids
