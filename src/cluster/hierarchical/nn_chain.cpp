// The nearest-neighbour chain (nn_chain_steps.hpp) over a working matrix.
// Merges come out of height order and are reordered at the end. With
// centroid or median linkage a slot deep in the chain can have been merged
// away; such stale entries are dropped, with one warning per call when one
// is met below the top.
#include <cstdio>

#include "cluster/hierarchical/matrix_algorithms.hpp"
#include "cluster/hierarchical/matrix_run.hpp"
#include "cluster/hierarchical/nn_chain_steps.hpp"
#include "cluster/hierarchical/single_link_shortcut.hpp"
#include "cluster/hierarchical/slots.hpp"
#include "cluster/hierarchical/tree_neighbours.hpp"

namespace vesk::hierarchical {

namespace {

void warn_inversion() {
    std::fputs("Detected an inversion in the clustering. NNChain on irreducible linkages may yield different results.\n",
               stderr);
}

// The chain of single linkage with its searches answered by a settled
// spanning tree: every nearest cluster is unique, so these are the
// searches of the matrix, and the chain steps and merges are the same.
template <class T>
MergeHistory<T> tree_chain(const std::vector<MstEdge<T>>& tree, size_t n) {
    WorkingSlots<T> s(std::vector<T>{}, n);
    struct TreeSearch {
        TreeNeighbours<T> neighbours;
        T start(size_t, size_t) { return T(0); }  // nearest() does not start from it
        size_t nearest(size_t t, size_t, T& best) { return neighbours.nearest(t, best); }
    } search{TreeNeighbours<T>(tree, n)};
    run_nn_chain(
        s, n, search,
        [&](size_t r, size_t c, T best) {
            s.merge_slots(r, c, no_prototype, linkage_height<MatrixLinkage::single>(best, false));
            search.neighbours.merge(r, c);
        },
        [inversion_warned = false]() mutable {  // as on the matrix, should the chain ever meet one
            if (!inversion_warned) warn_inversion();
            inversion_warned = true;
        });
    reorder_by_distance(s.history);
    return std::move(s.history);
}

}  // namespace

template <class T>
MergeHistory<T> nn_chain(std::string_view linkage, const MatrixInput<T>& input) {
    if (auto tree = settled_tree_of_rows(linkage, input)) return tree_chain(*tree, input_points(input));
    return run_matrix_algorithm<T>(linkage, input, [&](auto l, std::vector<T>&& working, size_t n, bool squared) {
        constexpr MatrixLinkage L = decltype(l)::value;
        if constexpr (L == MatrixLinkage::single) {
            if (auto tree = settled_single_link_tree(input, working, n)) {
                std::vector<T>().swap(working);
                return tree_chain(*tree, n);
            }
        }
        WorkingSlots<T> s(std::move(working), n);
        bool inversion_warned = false;
        run_nn_chain(
            s, n,
            [&](size_t r, size_t c, T best) {
                const auto [n_r, n_c] = s.merge_slots(r, c, no_prototype, linkage_height<L>(best, squared));
                s.template update_pass<L>(r, c, best, n_r, n_c, [](size_t, T) {});
            },
            [&] {
                if (!inversion_warned) warn_inversion();
                inversion_warned = true;
            });
        reorder_by_distance(s.history);
        return std::move(s.history);
    });
}

template MergeHistory<float> nn_chain<float>(std::string_view, const MatrixInput<float>&);
template MergeHistory<double> nn_chain<double>(std::string_view, const MatrixInput<double>&);

}  // namespace vesk::hierarchical
