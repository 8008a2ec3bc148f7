// Parallel FasterPAM: the passes of randomised FasterPAM (the same visiting
// order for the same seed, the same decisions on one thread), with the
// initial assignment, the evaluation of the candidates and the update after
// a swap spread over the pool the call runs in. The candidates are
// evaluated ahead of the passes, several at a time, each exactly as
// randomised FasterPAM evaluates it; the sums over all objects are made in
// fixed blocks, so the result does not depend on the pool size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "api/pool.hpp"
#include "kmedoids/coded_candidate.hpp"
#include "kmedoids/fasterpam.hpp"
#include "kmedoids/util.hpp"
#include "random/chacha12.hpp"

namespace vesk::kmedoids {

// The sum of f(o) over all objects, computed on the pool in fixed blocks
// whose partial sums are added in block order (so also reproducible).
template <class L, class F>
L parallel_object_sum(size_t n, F&& f) {
    constexpr size_t block = 512;
    const size_t blocks = (n + block - 1) / block;
    std::vector<L> partial(blocks);
    parallel_for_each(blocks, [&](size_t i) {
        L sum{};
        for (size_t o = i * block, end = std::min(n, o + block); o < end; ++o) sum += f(o);
        partial[i] = sum;
    });
    L total{};
    for (const L& s : partial) total += s;
    return total;
}

template <class M>
std::pair<Loss<typename M::value_type>, std::vector<AssignmentRecord<typename M::value_type>>> par_initial_assignment(
    const M& mat, std::span<const uint64_t> meds) {
    auto records = checked_records(mat, meds);
    const auto loss = parallel_object_sum<Loss<typename M::value_type>>(
        records.size(), [&](size_t o) { return nearest_two_medoids(mat, meds, o, records[o]); });
    return {loss, std::move(records)};
}

// The evaluations of the candidates that follow in the visiting order,
// made ahead on the pool, one candidate per task: an evaluation reads only
// the records and the removal losses, which change only with a swap, so
// until the next swap each is what evaluating the candidates one after the
// other gives (best_swap_for_candidate's, bit for bit). A swap drops the
// ones made ahead of it. A candidate's column, a cache line per value in
// the triangle, is read through its column codes (column_codes.hpp).
template <class M>
class SwapLookahead {
public:
    using T = typename M::value_type;
    using L = Loss<T>;

    SwapLookahead(const M& mat, std::span<const uint64_t> order, std::span<const uint64_t> meds,
                  const std::vector<AssignmentRecord<T>>& records, std::span<const L> removal)
        : mat_(mat), order_(order), meds_(meds), records_(records), removal_(removal),
          threads_(current_pool().threads()), position_(order.size()) {
        for (size_t i = 0; i < order.size(); ++i) position_[order[i]] = i;
    }

    // (change, slot) of the best swap for candidate j, which the passes ask
    // for in their order.
    std::pair<L, uint32_t> best_swap(size_t j) {
        if (next_ < ahead_.size() && ahead_[next_] == j) {
            ++run_;
            return swaps_[next_++];
        }
        evaluate_from(j, window());
        next_ = 1;
        ++run_;
        return swaps_[0];
    }

    // After the swap that brought j in: what was evaluated ahead is stale,
    // and a pass now ends at j.
    void forget(size_t j) {
        ahead_.clear();
        next_ = 0;
        run_ = 0;
        last_swap_ = j;
        columns_stale_ = true;
    }

private:
    // The candidates to evaluate next: one per thread, up to four once a
    // stretch without swaps makes it likely that they are all taken (a
    // quarter of those taken since the last swap), so that a swap drops
    // little. On one thread, one.
    size_t window() const { return threads_ == 1 ? 1 : std::clamp(run_ / 4, threads_, 4 * threads_); }

    // j and the candidates after it in the order (those the passes do not
    // skip as medoids of their own nearest slot), up to one window, not
    // past the end of the order nor the object where the pass will end.
    void evaluate_from(size_t j, size_t window) {
        ahead_.assign(1, j);
        for (size_t i = position_[j] + 1; i < order_.size() && ahead_.size() < window; ++i) {
            const size_t o = order_[i];
            if (o == last_swap_) break;
            if (meds_[records_[o].nearest.slot] != o) ahead_.push_back(o);
        }
        if (!codes_built_) {  // when first needed: a run without passes needs none
            codes_ = ColumnCodes(mat_.data(), mat_.len());
            codes_built_ = true;
        }
        if (columns_stale_) {
            columns_.assign(records_);
            columns_stale_ = false;
        }
        swaps_.resize(ahead_.size());
        current_pool().parallel_for(ahead_.size(), [&](size_t begin, size_t end) {
            std::vector<L> scratch(removal_.size());
            std::vector<size_t> hits;
            for (size_t c = begin; c < end; ++c) {
                const size_t o = ahead_[c];
                swaps_[c] = codes_.empty()
                                ? best_swap_for_candidate(mat_, removal_, records_, o, std::span<L>(scratch))
                                : coded_candidate<T, L>(mat_.data(), mat_.len(), o, codes_.of(o), columns_, removal_,
                                                        scratch, hits);
            }
        });
    }

    const M& mat_;
    std::span<const uint64_t> order_;
    std::span<const uint64_t> meds_;
    const std::vector<AssignmentRecord<T>>& records_;
    std::span<const L> removal_;
    size_t threads_;
    size_t run_ = 0;  // candidates taken since the last swap
    std::vector<size_t> position_;  // of each object in the order
    size_t last_swap_ = SIZE_MAX;
    ColumnCodes codes_;
    bool codes_built_ = false;
    RecordColumns<T> columns_;
    bool columns_stale_ = true;
    std::vector<size_t> ahead_;  // the window, in the order
    std::vector<std::pair<L, uint32_t>> swaps_;
    size_t next_ = 0;
};

template <class M>
Loss<typename M::value_type> par_perform_swap(const M& mat, std::span<uint64_t> meds,
                                              std::vector<AssignmentRecord<typename M::value_type>>& records,
                                              uint32_t b, size_t j) {
    require(b < meds.size(), "invalid medoid number");
    meds[b] = j;
    return parallel_object_sum<Loss<typename M::value_type>>(
        records.size(), [&](size_t o) { return update_object_after_swap(mat, meds, b, j, o, records[o]); });
}

// Runs its parallel steps on the pool it is called in.
template <class M>
SwapResult<typename M::value_type> par_fasterpam(const M& mat, std::span<uint64_t> meds, uint64_t max_iter,
                                                 ChaCha12& generator) {
    using T = typename M::value_type;
    if (meds.size() == 1) return single_medoid_result(mat, meds);
    SwapResult<T> out;
    auto [loss, records] = par_initial_assignment(mat, meds);
    out.loss = loss;
    std::vector<Loss<T>> removal(meds.size());
    compute_removal_losses<T>(records, removal);
    const std::vector<uint64_t> order = visiting_order(generator, mat.len());
    SwapLookahead<M> lookahead(mat, order, meds, records, removal);
    eager_swap_passes<T>(
        order, meds, records, removal, max_iter, [&](size_t j) { return lookahead.best_swap(j); },
        [&](uint32_t b, size_t j) {
            lookahead.forget(j);
            return par_perform_swap(mat, meds, records, b, j);
        },
        out);
    return out;
}

}  // namespace vesk::kmedoids
