// The C-index (Sw - Smin) / (Smax - Smin): Sw the summed distances of the
// nw within-cluster pairs, Smin and Smax the sums of the nw smallest and
// largest distances among all pairs of the points taken into account.
//
// The list of all pair distances is filled on the pool (its order does not
// matter, it is sorted) into a buffer that nothing else touches first; only
// its two ends are put in order, the smallest nw and the largest nw
// distances, which gives the same sums as a full sort.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "evaluation/cluster/internal/interruptible_sort.hpp"
#include "evaluation/cluster/internal/measures.hpp"
#include "evaluation/cluster/internal/pair_list.hpp"

namespace vesk::eval {

namespace {

// The distances of every pair of `points`, in any order.
void fill_pair_distances(const Rows& rows, const std::vector<size_t>& points, std::span<double> list, Poll poll) {
    const size_t P = points.size(), d = rows.cols;
    pooled_blocks(P, block_for(P * (d + 4)), poll, [&](size_t i) {
        // Row i's pairs (i, j > i) follow those of the rows before it.
        size_t at = i * P - i * (i + 1) / 2;
        const double* x = rows.row(points[i]);
        for (size_t j = i + 1; j < P; ++j) list[at++] = dist(x, rows.row(points[j]), d);
    });
}

// Puts the k first and the k last entries of the total order (numbers
// ascending, NaN last) into place.
void order_both_ends(std::span<double> list, size_t k, Poll poll) {
    double* const begin = list.data();
    const size_t L = list.size();
    const size_t numbers = static_cast<size_t>(numbers_first(begin, begin + L, poll) - begin);
    auto at = [&](size_t i) { return begin + i; };
    if (2 * k >= L || k >= numbers) {
        sort_numbers(begin, at(numbers), poll);
        return;
    }
    select_number(begin, at(k), at(numbers), poll);
    sort_numbers(begin, at(k), poll);
    const size_t top = L - k;  // >= k
    if (top < numbers) {
        select_number(at(k), at(top), at(numbers), poll);
        sort_numbers(at(top), at(numbers), poll);
    }
}

}  // namespace

double c_index_score(const Rows& rows, const Grouping& grouping, NoiseHandling handling, Poll poll) {
    const std::vector<LabelGroup>& groups = grouping.groups;
    if (groups.empty()) return 1.0;
    const size_t d = rows.cols;
    // Under Ignore only groups of two or more members take part, in the
    // within pairs and in the population alike; otherwise every group.
    auto eligible = [&](const LabelGroup& g) { return handling != NoiseHandling::Ignore || g.members.size() >= 2; };

    uint64_t nw = 0;
    for (const LabelGroup& g : groups)
        if (eligible(g)) nw += static_cast<uint64_t>(g.members.size()) * (g.members.size() - 1) / 2;
    if (nw == 0) return 1.0;

    std::vector<size_t> population;
    for (const LabelGroup& g : groups)
        if (eligible(g)) population.insert(population.end(), g.members.begin(), g.members.end());
    std::sort(population.begin(), population.end());
    population.erase(std::unique(population.begin(), population.end()), population.end());

    // The list is allocated first, so that an input too large for it ends
    // at once in MemoryError; left unset, as the pool fills all of it.
    const size_t L = pair_count_or_throw(population.size());
    const std::unique_ptr<double[]> storage = std::make_unique_for_overwrite<double[]>(L);
    const std::span<double> list(storage.get(), L);

    double Sw = 0.0;
    size_t since_poll = 0;
    for (const LabelGroup& g : groups) {
        if (!eligible(g)) continue;
        const size_t m = g.members.size();
        for (size_t a = 0; a < m; ++a) {
            const double* x = rows.row(g.members[a]);
            for (size_t b = a + 1; b < m; ++b) Sw += dist(x, rows.row(g.members[b]), d);
            if ((since_poll += m - a) >= (size_t(1) << 22)) {
                poll();
                since_poll = 0;
            }
        }
    }
    fill_pair_distances(rows, population, list, poll);
    if (L == 0) return 1.0;
    const size_t k = static_cast<size_t>(std::min<uint64_t>(nw, L));
    order_both_ends(list, k, poll);
    double Smin = -0.0, Smax = -0.0;
    PollEvery every(poll);
    for (size_t i = 0; i < k; ++i, every.tick()) Smin += list[i];
    for (size_t i = 0; i < k; ++i, every.tick()) Smax += list[L - 1 - i];
    if (Smin < Smax) return (Sw - Smin) / (Smax - Smin);
    return 1.0;
}

}  // namespace vesk::eval
