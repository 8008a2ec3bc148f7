// The set nearest-neighbour chain (nn_chain_steps.hpp): a merge recomputes
// the kept slot's values from the member lists. Merges come out of height
// order and are reordered at the end; stale entries are dropped silently.
#include "cluster/hierarchical/nn_chain_steps.hpp"
#include "cluster/hierarchical/set/set_algorithms.hpp"
#include "cluster/hierarchical/set/set_run.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> set_nn_chain(std::string_view linkage, const MatrixInput<T>& input) {
    return run_set_algorithm<T>(linkage, input, [](SetLinkage l, const auto& d, SetLinkageState<T>&& st, size_t n) {
        WorkingSlots<T> s(std::move(st.slot_distances), n);
        std::vector<uint32_t> others;
        run_nn_chain(
            s, n,
            [&](size_t r, size_t c, T best) {
                apply_set_merge<T>(l, d, st, s, r, c, best);
                recompute_kept_slot<T>(l, d, st, s, c, others);
            },
            [] {});
        reorder_by_distance(s.history);
        return std::move(s.history);
    });
}

template MergeHistory<float> set_nn_chain<float>(std::string_view, const MatrixInput<float>&);
template MergeHistory<double> set_nn_chain<double>(std::string_view, const MatrixInput<double>&);

}  // namespace vesk::hierarchical
