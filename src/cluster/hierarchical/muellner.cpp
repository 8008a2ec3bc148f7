// Muellner's generic algorithm: the row minima of the Anderberg matrix wait
// in a heap (smallest key first, ties by the lower row), one entry per row,
// moved whenever its row's minimum changes.
#include "cluster/hierarchical/anderberg_matrix.hpp"
#include "cluster/hierarchical/matrix_algorithms.hpp"
#include "cluster/hierarchical/matrix_run.hpp"
#include "cluster/hierarchical/muellner_heap.hpp"
#include "cluster/hierarchical/single_link_forest.hpp"
#include "cluster/hierarchical/single_link_shortcut.hpp"

namespace vesk::hierarchical {

namespace {

// A settled tree: the pops take its edges lightest first.
template <class T>
MergeHistory<T> tree_merges(std::vector<MstEdge<T>>&& tree, size_t n) {
    SingleLinkForest<T> forest = new_single_link_forest<T>(n);
    forest.edges = std::move(tree);
    return edges_to_merge_history(std::move(forest));
}

}  // namespace

template <class T>
MergeHistory<T> muellner(std::string_view linkage, const MatrixInput<T>& input) {
    if (auto tree = settled_tree_of_rows(linkage, input)) return tree_merges(std::move(*tree), input_points(input));
    return run_matrix_algorithm<T>(linkage, input, [&](auto l, std::vector<T>&& working, size_t n, bool squared) {
        constexpr MatrixLinkage L = decltype(l)::value;
        if constexpr (L == MatrixLinkage::single) {
            if (auto tree = settled_single_link_tree(input, working, n)) {
                std::vector<T>().swap(working);
                return tree_merges(std::move(*tree), n);
            }
        }
        AnderbergMatrix<T> m(std::move(working), n);
        RowHeap<T> heap(m);
        for (size_t i = 1; i < n; ++i) heap.refresh(i);
        for (size_t step = 1; step < n; ++step) {
            throw_if_interrupted();
            const MergeCandidate<T> pick = heap.top();
            const size_t r = pick.larger, c = pick.smaller;
            const auto [n_r, n_c] = m.merge_slots(r, c, no_prototype, linkage_height<L>(pick.value, squared));
            heap.refresh(r);
            m.template update_pass<L>(r, c, pick.value, n_r, n_c, [&](size_t k, T x) {
                if (m.update_row_minimum(r, c, k, x)) heap.refresh(k);
            });
            m.refresh_row(c);
            heap.refresh(c);
        }
        return std::move(m.history);
    });
}

template MergeHistory<float> muellner<float>(std::string_view, const MatrixInput<float>&);
template MergeHistory<double> muellner<double>(std::string_view, const MatrixInput<double>&);

}  // namespace vesk::hierarchical
