// Anderberg's algorithm: the pair to merge is the smallest cached row
// minimum (ties to the highest row); only rows whose cached partner was
// merged are rescanned.
#include "cluster/hierarchical/anderberg_matrix.hpp"
#include "cluster/hierarchical/matrix_algorithms.hpp"
#include "cluster/hierarchical/matrix_run.hpp"
#include "cluster/hierarchical/pair_choice.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> anderberg(std::string_view linkage, const MatrixInput<T>& input) {
    return run_matrix_algorithm<T>(linkage, input, [](auto l, std::vector<T>&& working, size_t n, bool squared) {
        constexpr MatrixLinkage L = decltype(l)::value;
        AnderbergMatrix<T> m(std::move(working), n);
        for (size_t step = 1; step < n; ++step) {
            throw_if_interrupted();
            const auto [best, r, c] = least_row_minimum(m);
            const auto [n_r, n_c] = m.merge_slots(r, c, no_prototype, linkage_height<L>(best, squared));
            m.template update_pass<L>(r, c, best, n_r, n_c, [&](size_t k, T x) { m.update_row_minimum(r, c, k, x); });
            m.refresh_row(c);
        }
        return std::move(m.history);
    });
}

template MergeHistory<float> anderberg<float>(std::string_view, const MatrixInput<float>&);
template MergeHistory<double> anderberg<double>(std::string_view, const MatrixInput<double>&);

}  // namespace vesk::hierarchical
