// Set AGNES: every step scans all active slot pairs for the first smallest
// value (the lowest row, then the lowest column), merges that pair and
// recomputes the kept slot's values from the member lists.
#include <limits>

#include "cluster/hierarchical/set/set_algorithms.hpp"
#include "cluster/hierarchical/set/set_run.hpp"

namespace vesk::hierarchical {

namespace {

struct SlotPair {
    size_t larger, smaller;
};

// The first active pair with the least value below +inf.
template <class T>
SlotPair find_merge_candidate(const WorkingSlots<T>& s, T& best) {
    best = std::numeric_limits<T>::infinity();
    SlotPair pair{0, 0};
    bool found = false;
    for (size_t i = s.first_active(); i != s.end(); i = s.next_active(i)) {
        const T* row = s.values.data() + i * (i - 1) / 2;
        for (size_t j = s.first_active(); j < i; j = s.next_active(j)) {
            if (row[j] < best) {
                best = row[j];
                pair = {i, j};
                found = true;
            }
        }
    }
    require(found, "no merge candidate found");
    return pair;
}

}  // namespace

template <class T>
MergeHistory<T> set_agnes(std::string_view linkage, const MatrixInput<T>& input) {
    return run_set_algorithm<T>(linkage, input, [](SetLinkage l, const auto& d, SetLinkageState<T>&& st, size_t n) {
        WorkingSlots<T> s(std::move(st.slot_distances), n);
        std::vector<uint32_t> others;
        for (size_t step = 1; step < n; ++step) {
            throw_if_interrupted();
            T v;
            const SlotPair p = find_merge_candidate(s, v);
            apply_set_merge<T>(l, d, st, s, p.larger, p.smaller, v);
            recompute_kept_slot<T>(l, d, st, s, p.smaller, others);
        }
        return std::move(s.history);
    });
}

template MergeHistory<float> set_agnes<float>(std::string_view, const MatrixInput<float>&);
template MergeHistory<double> set_agnes<double>(std::string_view, const MatrixInput<double>&);

}  // namespace vesk::hierarchical
