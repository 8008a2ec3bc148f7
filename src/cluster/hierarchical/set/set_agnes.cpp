// Set AGNES: every step scans all active slot pairs for the first smallest
// value (the lowest row, then the lowest column), merges that pair and
// recomputes the kept slot's values from the member lists.
#include "cluster/hierarchical/pair_choice.hpp"
#include "cluster/hierarchical/set/set_algorithms.hpp"
#include "cluster/hierarchical/set/set_run.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> set_agnes(std::string_view linkage, const MatrixInput<T>& input) {
    return run_set_algorithm<T>(linkage, input, [](SetLinkage l, const auto& d, SetLinkageState<T>&& st, size_t n) {
        WorkingSlots<T> s(std::move(st.slot_distances), n);
        std::vector<uint32_t> others;
        for (size_t step = 1; step < n; ++step) {
            throw_if_interrupted();
            const MergeCandidate<T> p = least_active_pair(s);
            apply_set_merge<T>(l, d, st, s, p.larger, p.smaller, p.value);
            recompute_kept_slot<T>(l, d, st, s, p.smaller, others);
        }
        return std::move(s.history);
    });
}

template MergeHistory<float> set_agnes<float>(std::string_view, const MatrixInput<float>&);
template MergeHistory<double> set_agnes<double>(std::string_view, const MatrixInput<double>&);

}  // namespace vesk::hierarchical
