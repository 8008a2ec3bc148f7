// FastPAM1: PAM SWAP's best exchange per iteration, with the changes of all
// k slots for one candidate computed in a single pass from the removal
// losses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kmedoids/pam.hpp"
#include "kmedoids/util.hpp"

namespace vesk::kmedoids {

template <class M>
SwapResult<typename M::value_type> fastpam1(const M& mat, std::span<uint64_t> meds, uint64_t max_iter) {
    using T = typename M::value_type;
    using L = Loss<T>;
    if (meds.size() == 1) return single_medoid_result(mat, meds);
    auto [loss, records] = initial_assignment(mat, meds);
    std::vector<L> removal(meds.size()), scratch(meds.size());
    return best_exchange_loop(mat, meds, max_iter, records, loss, [&](uint32_t& best_b, size_t& best_j) {
        compute_removal_losses<T>(records, removal);
        L best{};
        bool found = false;
        for (size_t j = 0; j < records.size(); ++j) {
            if (meds[records[j].nearest.slot] == j) continue;
            throw_if_interrupted();
            const auto [change, b] = best_swap_for_candidate(mat, std::span<const L>(removal), records, j, scratch);
            // Not >=: a NaN change replaces the best, and anything replaces a NaN best.
            if (!(change >= best)) {
                best = change;
                best_b = b;
                best_j = j;
                found = true;
            }
        }
        return found && best < L{};  // a NaN best ends the run
    });
}

}  // namespace vesk::kmedoids
