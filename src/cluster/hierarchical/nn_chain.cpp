// The nearest-neighbour chain: follow nearest neighbours from one cluster
// until two clusters are each other's nearest, merge them, keep the rest
// of the chain. Merges come out of height order and are reordered at the
// end. With centroid or median linkage a slot deep in the chain can have
// been merged away; such stale entries are dropped (with one warning per
// call when one is met below the top).
#include <algorithm>
#include <cstdio>
#include <limits>

#include "cluster/hierarchical/matrix_algorithms.hpp"
#include "cluster/hierarchical/matrix_run.hpp"
#include "cluster/hierarchical/slots.hpp"

namespace vesk::hierarchical {

namespace {

void warn_inversion() {
    std::fputs("Detected an inversion in the clustering. NNChain on irreducible linkages may yield different results.\n",
               stderr);
}

// The nearest active slot to t, starting from the candidate q at `best`:
// a slot replaces the best so far only when strictly nearer, so q keeps its
// ties and otherwise the lowest of equal slots wins.
template <class T>
size_t nearest_neighbour(const WorkingSlots<T>& s, size_t t, size_t q, T& best) {
    const T* v = s.values.data();
    T b = best;
    size_t u = q;
    auto visit = [&](size_t j, T x) {
        if (x < b && j != q) {
            u = j;
            b = x;
        }
    };
    size_t j = s.first_active();
    for (; j < t; j = s.next_active(j)) visit(j, v[ordered_cell(j, t)]);
    for (j = s.next_active(j); j != s.end(); j = s.next_active(j)) visit(j, v[ordered_cell(t, j)]);
    best = b;
    return u;
}

}  // namespace

template <class T>
MergeHistory<T> nn_chain(std::string_view linkage, const MatrixInput<T>& input) {
    return run_matrix_algorithm<T>(linkage, input, [](auto l, std::vector<T>&& working, size_t n, bool squared) {
        constexpr MatrixLinkage L = decltype(l)::value;
        WorkingSlots<T> s(std::move(working), n);
        std::vector<size_t> chain;
        chain.reserve(std::max<size_t>(2, n / 4));
        bool inversion_warned = false;
        size_t merges = 0;
        while (merges + 1 < n) {
            throw_if_interrupted();
            // A retired slot on top of the chain is never a candidate.
            while (!chain.empty() && !s.active(chain.back())) chain.pop_back();
            size_t t, q;
            if (chain.size() >= 2) {
                t = chain[chain.size() - 2];
                if (!s.active(t)) {
                    if (!inversion_warned) warn_inversion();
                    inversion_warned = true;
                    chain.resize(chain.size() - 2);
                    continue;
                }
                q = chain.back();
                chain.pop_back();
            } else {
                chain.clear();
                t = s.first_active();
                require(t != s.end(), "at least one active cluster");
                q = s.next_active(t);
                require(q != s.end(), "at least two active clusters");
                chain.push_back(t);
            }
            T best = s.x(t, q);
            size_t u;
            for (;;) {
                u = nearest_neighbour(s, t, q, best);
                const bool had_two = chain.size() >= 2;
                chain.push_back(u);
                if (had_two && u == chain[chain.size() - 3]) break;
                q = t;
                t = u;
            }
            const size_t r = std::max(t, u), c = std::min(t, u);
            const auto [n_r, n_c] = s.merge_slots(r, c, no_prototype, linkage_height<L>(best, squared));
            s.template update_pass<L>(r, c, best, n_r, n_c, [](size_t, T) {});
            ++merges;
            chain.resize(chain.size() - 3);
            chain.push_back(c);
        }
        reorder_by_distance(s.history);
        return std::move(s.history);
    });
}

template MergeHistory<float> nn_chain<float>(std::string_view, const MatrixInput<float>&);
template MergeHistory<double> nn_chain<double>(std::string_view, const MatrixInput<double>&);

}  // namespace vesk::hierarchical
