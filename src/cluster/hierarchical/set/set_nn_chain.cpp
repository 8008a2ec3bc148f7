// The set nearest-neighbour chain: follow nearest neighbours from one
// cluster until two are each other's nearest, merge them and recompute the
// kept slot's values from the member lists; the rest of the chain is kept.
// Merges come out of height order and are reordered at the end. With a
// linkage that is not reducible a slot in the chain can have been merged
// away: such entries are dropped, never taken as candidate or partner.
#include <algorithm>

#include "cluster/hierarchical/set/set_algorithms.hpp"
#include "cluster/hierarchical/set/set_run.hpp"

namespace vesk::hierarchical {

namespace {

// The nearest active slot to t, starting from the candidate q at `best`:
// another slot replaces it only when strictly nearer, the lowest of equals.
template <class T>
size_t nearest_slot(const WorkingSlots<T>& s, size_t t, size_t q, T& best) {
    size_t u = q;
    for (size_t j = s.first_active(); j != s.end(); j = s.next_active(j)) {
        if (j == t || j == q) continue;
        const T x = s.values[cell(t, j)];
        if (x < best) {
            u = j;
            best = x;
        }
    }
    return u;
}

}  // namespace

template <class T>
MergeHistory<T> set_nn_chain(std::string_view linkage, const MatrixInput<T>& input) {
    return run_set_algorithm<T>(linkage, input, [](SetLinkage l, const auto& d, SetLinkageState<T>&& st, size_t n) {
        WorkingSlots<T> s(std::move(st.slot_distances), n);
        std::vector<size_t> chain;
        chain.reserve(std::max<size_t>(2, n / 4));
        std::vector<uint32_t> others;
        for (size_t merges = 0; merges + 1 < n;) {
            throw_if_interrupted();
            while (!chain.empty() && !s.active(chain.back())) chain.pop_back();
            size_t t, q;
            if (chain.size() >= 2) {
                t = chain[chain.size() - 2];
                if (!s.active(t)) {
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
                u = nearest_slot(s, t, q, best);
                const bool had_two = chain.size() >= 2;
                chain.push_back(u);
                if (had_two && u == chain[chain.size() - 3]) break;
                q = t;
                t = u;
            }
            const size_t r = std::max(t, u), c = std::min(t, u);
            apply_set_merge<T>(l, d, st, s, r, c, best);
            recompute_kept_slot<T>(l, d, st, s, c, others);
            ++merges;
            chain.resize(chain.size() - 3);
            chain.push_back(c);
        }
        reorder_by_distance(s.history);
        return std::move(s.history);
    });
}

template MergeHistory<float> set_nn_chain<float>(std::string_view, const MatrixInput<float>&);
template MergeHistory<double> set_nn_chain<double>(std::string_view, const MatrixInput<double>&);

}  // namespace vesk::hierarchical
