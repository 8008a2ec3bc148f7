// PAM: the greedy BUILD that chooses k medoids one at a time, and the
// classic SWAP that performs, per iteration, the best of all exchanges of a
// medoid for a non-medoid, each evaluated by a pass over all objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kmedoids/util.hpp"

namespace vesk::kmedoids {

template <class T>
struct BuildResult {
    Loss<T> loss{};
    std::vector<uint64_t> labels;
    std::vector<uint64_t> medoids;  // in the order chosen; fewer than k when no candidate helps
};

// Row o is the object, column c the candidate: the matrix need not be
// symmetric. The diagonal counts only as the first medoid's own distance.
template <class M>
BuildResult<typename M::value_type> pam_build(const M& mat, size_t k) {
    using T = typename M::value_type;
    using L = Loss<T>;
    require_assignable(mat, k);
    const size_t n = mat.len();
    BuildResult<T> out;
    // First medoid: the smallest column total, diagonal excluded.
    size_t best = 0;
    L best_total{};
    for (size_t c = 0; c < n; ++c) {
        throw_if_interrupted();
        L total{};
        for (size_t o = 0; o < n; ++o)
            if (o != c) total += widen(mat.get(o, c));
        if (c == 0 || total < best_total) {
            best = c;
            best_total = total;
        }
    }
    out.loss = best_total;
    out.medoids.push_back(best);
    std::vector<MedoidDistance<T>> nearest(n);
    for (size_t o = 0; o < n; ++o) nearest[o] = {0, mat.get(o, best)};
    for (size_t l = 1; l < k; ++l) {
        L best_change{};
        for (size_t c = 0; c < n; ++c) {
            throw_if_interrupted();
            L change = -widen(nearest[c].distance);
            for (size_t o = 0; o < n; ++o) {
                if (o == c) continue;
                const T d = mat.get(o, c);
                if (d < nearest[o].distance) change += widen(d) - widen(nearest[o].distance);
            }
            if (c == 0 || change < best_change) {
                best = c;
                best_change = change;
            }
        }
        if (best_change >= L{}) break;  // a NaN change goes on
        L loss{};
        for (size_t o = 0; o < n; ++o) {
            if (o == best) {
                nearest[o] = {static_cast<uint32_t>(l), T{0}};
                continue;
            }
            const T d = mat.get(o, best);
            if (d < nearest[o].distance) nearest[o] = {static_cast<uint32_t>(l), d};
            loss += widen(nearest[o].distance);
        }
        out.loss = loss;
        out.medoids.push_back(best);
    }
    out.labels.resize(n);
    for (size_t o = 0; o < n; ++o) out.labels[o] = nearest[o].slot;
    return out;
}

// The change of the loss when j replaces the medoid of slot b, by a pass
// over all objects.
template <class M>
Loss<typename M::value_type> exchange_change(const M& mat,
                                             const std::vector<AssignmentRecord<typename M::value_type>>& records,
                                             uint32_t b, size_t j) {
    using L = Loss<typename M::value_type>;
    L change = -widen(records[j].nearest.distance);
    for (size_t o = 0; o < records.size(); ++o) {
        if (o == j) continue;
        const auto& r = records[o];
        const auto x = mat.get(o, j);
        if (r.nearest.slot == b) {
            change += x < r.second.distance ? widen(x) - widen(r.nearest.distance)
                                            : widen(r.second.distance) - widen(r.nearest.distance);
        } else if (x < r.nearest.distance) {
            change += widen(x) - widen(r.nearest.distance);
        }
    }
    return change;
}

// The best-exchange loop shared by PAM SWAP and FastPAM1: `search` returns
// whether an exchange (slot, object) was found and fills it. An exchange
// whose recomputed loss is not lower is kept and ends the run; the loss
// returned is that of the returned medoids.
template <class M, class Search>
SwapResult<typename M::value_type> best_exchange_loop(const M& mat, std::span<uint64_t> meds, uint64_t max_iter,
                                                      std::vector<AssignmentRecord<typename M::value_type>>& records,
                                                      Loss<typename M::value_type> loss, Search&& search) {
    SwapResult<typename M::value_type> out;
    uint64_t iter = 0;
    for (;;) {
        if (iter == max_iter) {
            out.n_iter = out.n_swap = max_iter;
            break;
        }
        uint32_t b = 0;
        size_t j = 0;
        if (!search(b, j)) {
            out.n_iter = iter + 1;
            out.n_swap = iter;
            break;
        }
        const auto new_loss = perform_swap(mat, meds, records, b, j);
        const bool improved = new_loss < loss;
        loss = new_loss;
        if (!improved) {
            out.n_iter = out.n_swap = iter + 1;
            break;
        }
        ++iter;
    }
    out.loss = loss;
    out.labels = labels_of(records);
    return out;
}

template <class M>
SwapResult<typename M::value_type> pam_swap(const M& mat, std::span<uint64_t> meds, uint64_t max_iter) {
    using L = Loss<typename M::value_type>;
    auto [loss, records] = initial_assignment(mat, meds);  // for k = 1 too
    if (meds.size() == 1) return single_medoid_result(mat, meds);
    return best_exchange_loop(mat, meds, max_iter, records, loss, [&](uint32_t& best_b, size_t& best_j) {
        L best{};
        bool found = false;
        for (size_t j = 0; j < records.size(); ++j) {
            if (meds[records[j].nearest.slot] == j) continue;
            throw_if_interrupted();
            for (uint32_t b = 0; b < meds.size(); ++b) {
                const L change = exchange_change(mat, records, b, j);
                if (change < best) {  // strictly: a NaN change is never taken
                    best = change;
                    best_b = b;
                    best_j = j;
                    found = true;
                }
            }
        }
        return found;
    });
}

}  // namespace vesk::kmedoids
