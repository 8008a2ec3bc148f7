// DynMSC: FasterMSC from k0 medoids, then one medoid fewer at a time (the
// slot with the smallest removal value goes) down to kmin, keeping the
// number of clusters with the highest medoid silhouette and the silhouette
// reached at every number. The records are carried from one number of
// clusters to the next.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "kmedoids/fastermsc.hpp"
#include "kmedoids/msc.hpp"
#include "kmedoids/util.hpp"

namespace vesk::kmedoids {

template <class T>
struct DynkResult {
    double loss = 0.0;
    std::vector<uint64_t> labels;
    std::vector<uint64_t> medoids;
    uint64_t best_k = 0;
    std::vector<double> silhouettes;  // entry i: kmin + i clusters
    uint64_t n_iter = 0;
    uint64_t n_swap = 0;
};

// The record of o after slot m was removed and the medoid of the former
// last slot q moved into slot m (meds already shortened); returns its term.
template <class M>
double update_object_after_removal(const M& mat, std::span<const uint64_t> meds, uint32_t m, uint32_t q, size_t o,
                                   MscAssignmentRecord<typename M::value_type>& r) {
    using T = typename M::value_type;
    auto renumber = [&](uint32_t x) { return x == q ? m : x; };
    // The nearest remaining medoid over the slots other than a and b; the
    // first slot examined replaces the placeholder (m, 0).
    auto closest = [&](uint32_t a, uint32_t b) {
        MedoidDistance<T> best{m, T{0}};
        bool found = false;
        for (uint32_t i = 0; i < q; ++i) {
            if (i == a || i == b) continue;
            const T d = mat.get(o, meds[i]);
            if (!found || d < best.distance) best = {i, d};
            found = true;
        }
        return best;
    };
    if (r.nearest.slot == m) {
        r.nearest = {renumber(r.second.slot), r.second.distance};
        r.second = {renumber(r.third.slot), r.third.distance};
        r.third = closest(r.nearest.slot, r.second.slot);
    } else if (r.second.slot == m) {
        r.nearest.slot = renumber(r.nearest.slot);
        r.second = {renumber(r.third.slot), r.third.distance};
        r.third = closest(r.nearest.slot, r.second.slot);
    } else if (r.third.slot == m) {
        r.nearest.slot = renumber(r.nearest.slot);
        r.second.slot = renumber(r.second.slot);
        r.third = closest(r.nearest.slot, r.second.slot);
    } else {
        r.nearest.slot = renumber(r.nearest.slot);
        r.second.slot = renumber(r.second.slot);
        r.third.slot = renumber(r.third.slot);
    }
    return msc_term(r.nearest.distance, r.second.distance);
}

// k0 = 1: the best single medoid; its summed dissimilarity is the loss and
// the only table entry.
template <class M>
DynkResult<typename M::value_type> dynmsc_single(const M& mat, std::span<uint64_t> meds) {
    const auto single = single_medoid_result(mat, meds);
    DynkResult<typename M::value_type> out;
    out.loss = single.loss;
    out.labels = single.labels;
    out.medoids.assign(meds.begin(), meds.end());
    out.best_k = 1;
    out.silhouettes = {single.loss};
    out.n_iter = single.n_iter;
    out.n_swap = single.n_swap;
    return out;
}

template <class M>
DynkResult<typename M::value_type> dynmsc(const M& mat, std::vector<uint64_t>& meds, uint64_t minimum_k,
                                          uint64_t max_iter) {
    using T = typename M::value_type;
    const size_t k0 = meds.size(), n = mat.len();
    const size_t kmin = std::min<uint64_t>(k0, std::max<uint64_t>(minimum_k, 1));
    if (k0 == 1) return dynmsc_single(mat, std::span<uint64_t>(meds));
    auto [loss, records] = msc_initial_assignment(mat, std::span<const uint64_t>(meds));

    DynkResult<T> out;
    out.silhouettes.assign(k0 - kmin + 1, 0.0);
    out.loss = -std::numeric_limits<double>::infinity();  // the first number evaluated is taken
    auto keep_if_better = [&](double s, std::vector<uint64_t>&& labels, size_t k) {
        out.silhouettes[k - kmin] = s;
        if (!(s > out.loss)) return;
        out.loss = s;
        out.labels = std::move(labels);
        out.medoids = meds;
        out.best_k = k;
    };
    auto count = [&](PassCounts c) {
        out.n_iter += c.n_iter;
        out.n_swap += c.n_swap;
    };

    size_t m = k0;
    std::vector<double> removal(k0);
    while (m >= 3) {
        const std::span<double> values(removal.data(), m);
        compute_msc_removal_losses(records, values);
        count(fastermsc_many_passes(mat, std::span<uint64_t>(meds), records, values, loss, max_iter));
        const auto r = first_minimum<double>(values);
        keep_if_better(medoid_silhouette_score(loss, n), labels_of(records), m);
        const auto q = static_cast<uint32_t>(m - 1);
        meds[r] = meds[q];
        meds.pop_back();
        loss = 0.0;
        for (size_t o = 0; o < n; ++o) {
            poll_every_1024(o);
            loss += update_object_after_removal(mat, std::span<const uint64_t>(meds), r, q, o, records[o]);
        }
        --m;
        if (m < kmin) return out;
    }
    require(meds.size() == 2, "Only valid for k=2");
    auto state = two_medoid_initial_assignment(mat, std::span<const uint64_t>(meds));
    loss = state.loss;
    count(fastermsc_two_passes(mat, std::span<uint64_t>(meds), state, loss, max_iter));
    keep_if_better(medoid_silhouette_score(loss, n), std::move(state.labels), 2);
    if (kmin == 1) out.silhouettes[0] = 0.0;
    return out;
}

}  // namespace vesk::kmedoids
