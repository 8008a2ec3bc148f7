// The nearest-neighbour chain (nn_chain_steps.hpp) over a working matrix.
// Merges come out of height order and are reordered at the end. With
// centroid or median linkage a slot deep in the chain can have been merged
// away; such stale entries are dropped, with one warning per call when one
// is met below the top.
#include <cstdio>

#include "cluster/hierarchical/matrix_algorithms.hpp"
#include "cluster/hierarchical/matrix_run.hpp"
#include "cluster/hierarchical/nn_chain_steps.hpp"
#include "cluster/hierarchical/slots.hpp"

namespace vesk::hierarchical {

namespace {

void warn_inversion() {
    std::fputs("Detected an inversion in the clustering. NNChain on irreducible linkages may yield different results.\n",
               stderr);
}

}  // namespace

template <class T>
MergeHistory<T> nn_chain(std::string_view linkage, const MatrixInput<T>& input) {
    return run_matrix_algorithm<T>(linkage, input, [](auto l, std::vector<T>&& working, size_t n, bool squared) {
        constexpr MatrixLinkage L = decltype(l)::value;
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
