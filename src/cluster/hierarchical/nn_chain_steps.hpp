// The nearest-neighbour chain over the slots of a working matrix, for the
// matrix and the set-linkage drivers: follow nearest neighbours from one
// cluster until two are each other's nearest, merge them, keep the rest of
// the chain. A slot in the chain can have been merged away when the
// linkage is not reducible: such entries are dropped, never taken as
// candidate or partner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "cluster/hierarchical/slots.hpp"

namespace vesk::hierarchical {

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

// Cells a chain may scan between two cancel checks (a few milliseconds).
inline constexpr size_t check_every_cells = size_t(1) << 20;

// The chain's searches over the working matrix itself.
template <class T>
struct MatrixSearch {
    WorkingSlots<T>& s;
    T start(size_t t, size_t q) { return s.x(t, q); }
    size_t nearest(size_t t, size_t q, T& best) { return nearest_neighbour(s, t, q, best); }
};

// Runs the chain until one cluster is left: search.start(t, q) gives the
// working value of two slots and search.nearest(t, q, best) the nearest
// active slot to t as nearest_neighbour does; merge(r, c, value) merges the
// reciprocal nearest slots r > c at their working value and leaves the
// cluster in c; stale_below_top() is called whenever a merged-away slot is
// met below the top of the chain.
template <class T, class Search, class Merge, class Stale>
void run_nn_chain(WorkingSlots<T>& s, size_t n, Search&& search, Merge&& merge, Stale&& stale_below_top) {
    std::vector<size_t> chain;
    chain.reserve(std::max<size_t>(2, n / 4));
    size_t merges = 0;
    while (merges + 1 < n) {
        throw_if_interrupted();
        // A retired slot on top of the chain is never a candidate.
        while (!chain.empty() && !s.active(chain.back())) chain.pop_back();
        size_t t, q;
        if (chain.size() >= 2) {
            t = chain[chain.size() - 2];
            if (!s.active(t)) {
                stale_below_top();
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
        T best = search.start(t, q);
        size_t u;
        // A chain can grow through thousands of full scans: a cancel check
        // after every few milliseconds of them.
        size_t scanned = 0;
        for (;;) {
            scanned += s.active_end;
            if (scanned > check_every_cells) {
                throw_if_interrupted();
                scanned = 0;
            }
            u = search.nearest(t, q, best);
            const bool had_two = chain.size() >= 2;
            chain.push_back(u);
            if (had_two && u == chain[chain.size() - 3]) break;
            q = t;
            t = u;
        }
        const size_t c = std::min(t, u);
        merge(std::max(t, u), c, best);
        ++merges;
        chain.resize(chain.size() - 3);
        chain.push_back(c);
    }
}

template <class T, class Merge, class Stale>
void run_nn_chain(WorkingSlots<T>& s, size_t n, Merge&& merge, Stale&& stale_below_top) {
    run_nn_chain(s, n, MatrixSearch<T>{s}, merge, stale_below_top);
}

}  // namespace vesk::hierarchical
