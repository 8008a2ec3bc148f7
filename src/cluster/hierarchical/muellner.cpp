// Muellner's generic algorithm: the row minima of the Anderberg matrix wait
// in a heap (smallest key first, ties by the lower row); entries that no
// longer describe their row are dropped when they surface.
#include "cluster/hierarchical/anderberg_matrix.hpp"
#include "cluster/hierarchical/matrix_algorithms.hpp"
#include "cluster/hierarchical/matrix_run.hpp"
#include "cluster/hierarchical/muellner_heap.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> muellner(std::string_view linkage, const MatrixInput<T>& input) {
    return run_matrix_algorithm<T>(linkage, input, [](auto l, std::vector<T>&& working, size_t n, bool squared) {
        constexpr MatrixLinkage L = decltype(l)::value;
        AnderbergMatrix<T> m(std::move(working), n);
        CandidateHeap<T> heap;
        heap.reserve(n);
        for (size_t i = 1; i < n; ++i) push_row_candidate(heap, m, i);
        for (size_t step = 1; step < n; ++step) {
            throw_if_interrupted();
            const MergeCandidate<T> pick = pop_merge_candidate(heap, m);
            const size_t r = pick.larger, c = pick.smaller;
            const auto [n_r, n_c] = m.merge_slots(r, c, no_prototype, linkage_height<L>(pick.value, squared));
            m.template update_pass<L>(r, c, pick.value, n_r, n_c, [&](size_t k, T x) {
                if (m.update_row_minimum(r, c, k, x)) push_row_candidate(heap, m, k);
            });
            m.refresh_row(c);
            push_row_candidate(heap, m, c);
        }
        return std::move(m.history);
    });
}

template MergeHistory<float> muellner<float>(std::string_view, const MatrixInput<float>&);
template MergeHistory<double> muellner<double>(std::string_view, const MatrixInput<double>&);

}  // namespace vesk::hierarchical
