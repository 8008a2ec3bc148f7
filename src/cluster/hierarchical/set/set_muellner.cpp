// Set Muellner: the cached nearest lower slots wait in a heap (smallest
// value first, ties by the lower slot) and are checked when popped; the
// kept slot's values are recomputed from the member lists after a merge.
#include "cluster/hierarchical/muellner_heap.hpp"
#include "cluster/hierarchical/set/set_algorithms.hpp"
#include "cluster/hierarchical/set/set_run.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> set_muellner(std::string_view linkage, const MatrixInput<T>& input) {
    return run_set_algorithm<T>(linkage, input, [](SetLinkage l, const auto& d, SetLinkageState<T>&& st, size_t n) {
        AnderbergMatrix<T> m(std::move(st.slot_distances), n);
        CandidateHeap<T> heap;
        heap.reserve(n);
        for (size_t i = 1; i < n; ++i) push_row_candidate(heap, m, i);
        std::vector<uint32_t> others;
        for (size_t step = 1; step < n; ++step) {
            throw_if_interrupted();
            const MergeCandidate<T> pick = pop_merge_candidate(heap, m);
            const size_t r = pick.larger, c = pick.smaller;
            apply_set_merge<T>(l, d, st, m, r, c, pick.value);
            recompute_kept_slot<T>(l, d, st, m, c, others);
            for (const uint32_t k : others)
                if (update_nearest_candidate(m, r, c, k, m.x(k, c))) push_row_candidate(heap, m, k);
            m.refresh_row(c);
            push_row_candidate(heap, m, c);
        }
        return std::move(m.history);
    });
}

template MergeHistory<float> set_muellner<float>(std::string_view, const MatrixInput<float>&);
template MergeHistory<double> set_muellner<double>(std::string_view, const MatrixInput<double>&);

}  // namespace vesk::hierarchical
