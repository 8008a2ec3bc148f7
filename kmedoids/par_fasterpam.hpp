// Parallel FasterPAM: the passes of randomised FasterPAM (the same visiting
// order for the same seed, the same decisions on one thread), with the
// initial assignment, the evaluation of a candidate and the update after a
// swap spread over the pool the call runs in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "api/pool.hpp"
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

// T chunk jobs of ceil(N / T) objects (T the pool's thread count), each
// summing its terms from zero and merging them into the gains under one
// lock, in the order the jobs take it.
template <class M>
std::pair<Loss<typename M::value_type>, uint32_t> par_best_swap(
    const M& mat, std::span<const Loss<typename M::value_type>> removal,
    const std::vector<AssignmentRecord<typename M::value_type>>& records, size_t j) {
    using L = Loss<typename M::value_type>;
    const size_t n = records.size(), k = removal.size();
    const size_t threads = current_pool().threads();
    const size_t chunk = (n + threads - 1) / threads;
    std::vector<L> gains(removal.begin(), removal.end());
    L sum{};
    std::mutex lock;
    parallel_for_each(threads, [&](size_t i) {
        std::vector<L> local(k);
        L s{};
        if (i * chunk < n)
            mat.visit(j, i * chunk, std::min(n, (i + 1) * chunk),
                      [&](size_t o, auto djo) { add_candidate_terms(djo, records[o], s, std::span<L>(local)); });
        std::lock_guard<std::mutex> guard(lock);
        for (size_t t = 0; t < k; ++t) gains[t] += local[t];
        sum += s;
    });
    const uint32_t b = first_minimum<L>(gains);
    return {gains[b] + sum, b};
}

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
    eager_swap_passes<T>(
        order, meds, records, removal, max_iter,
        [&](size_t j) { return par_best_swap(mat, std::span<const Loss<T>>(removal), records, j); },
        [&](uint32_t b, size_t j) { return par_perform_swap(mat, meds, records, b, j); }, out);
    return out;
}

}  // namespace vesk::kmedoids
