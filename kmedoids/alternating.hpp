// Alternating k-medoids (Voronoi iteration): assign every object to its
// nearest medoid, then move every cluster's medoid to the member with the
// smallest summed dissimilarity to the other members, until no medoid moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kmedoids/util.hpp"

namespace vesk::kmedoids {

// Writes every object's nearest medoid slot (ties to the earlier slot; an
// object that is a medoid takes its own slot, the later one when listed
// twice) and returns the summed dissimilarity d(object, medoid).
template <class M>
Loss<typename M::value_type> assign_to_nearest(const M& mat, std::span<const uint64_t> meds,
                                               std::span<uint64_t> labels) {
    using T = typename M::value_type;
    require_assignable(mat, meds.size());
    require_medoids_below(meds, mat.len());
    Loss<T> loss{};
    for (size_t i = 0; i < mat.len(); ++i) {
        poll_every_1024(i);
        uint64_t best = 0;
        T d = mat.get(i, meds[0]);
        for (size_t m = 1; m < meds.size(); ++m) {
            const T x = mat.get(i, meds[m]);
            if (x < d || meds[m] == i) {
                best = m;
                d = x;
            }
        }
        labels[i] = best;
        loss += widen(d);
    }
    return loss;
}

// Moves the medoid of `slot` to the member c with the strictly smallest sum
// of dist[c, member] over the other members (the current medoid first, then
// object order). Returns whether it moved.
template <class M>
bool update_cluster_medoid(const M& mat, std::span<const uint64_t> labels, std::span<uint64_t> meds, size_t slot) {
    using L = Loss<typename M::value_type>;
    const size_t n = mat.len();
    auto cost = [&](size_t c) {
        L sum{};
        for (size_t j = 0; j < n; ++j)
            if (j != c && labels[j] == slot) sum += widen(mat.get(c, j));
        return sum;
    };
    const size_t first = meds[slot];
    size_t best = first;
    L best_cost = cost(first);
    for (size_t c = 0; c < n; ++c) {
        if (labels[c] != slot || c == first) continue;
        throw_if_interrupted();
        const L candidate = cost(c);
        if (candidate < best_cost) {
            best = c;
            best_cost = candidate;
        }
    }
    meds[slot] = best;
    return best != first;
}

template <class T>
struct AlternatingResult {
    Loss<T> loss{};
    std::vector<uint64_t> labels;
    uint64_t n_iter = 0;
};

template <class M>
AlternatingResult<typename M::value_type> alternating(const M& mat, std::span<uint64_t> meds, uint64_t max_iter) {
    AlternatingResult<typename M::value_type> out;
    out.labels.resize(mat.len());
    out.loss = assign_to_nearest(mat, meds, out.labels);
    for (uint64_t t = 1; t <= max_iter; ++t) {
        out.n_iter = t;
        bool changed = false;
        for (size_t i = 0; i < meds.size(); ++i) changed |= update_cluster_medoid(mat, out.labels, meds, i);
        if (!changed) break;
        out.loss = assign_to_nearest(mat, meds, out.labels);
    }
    return out;
}

}  // namespace vesk::kmedoids
