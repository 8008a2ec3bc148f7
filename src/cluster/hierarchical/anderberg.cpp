// Anderberg's algorithm: the pair to merge is the smallest cached row
// minimum (ties to the highest row); only rows whose cached partner was
// merged are rescanned.
#include <limits>

#include "cluster/hierarchical/anderberg_matrix.hpp"
#include "cluster/hierarchical/matrix_algorithms.hpp"
#include "cluster/hierarchical/matrix_run.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> anderberg(std::string_view linkage, const MatrixInput<T>& input) {
    return run_matrix_algorithm<T>(linkage, input, [](auto l, std::vector<T>&& working, size_t n, bool squared) {
        constexpr MatrixLinkage L = decltype(l)::value;
        AnderbergMatrix<T> m(std::move(working), n);
        for (size_t step = 1; step < n; ++step) {
            throw_if_interrupted();
            T best = std::numeric_limits<T>::infinity();
            size_t r = 0;
            bool found = false;
            for (size_t i = m.first_active(); i != m.end(); i = m.next_active(i)) {
                const RowMinimum<T>& rm = m.row_minima[i];
                if (rm.partner == no_partner) continue;
                if (rm.value <= best) {
                    best = rm.value;
                    r = i;
                    found = true;
                }
            }
            require(found && m.active_end >= 2, "no merge candidate found");
            const size_t c = m.row_minima[r].partner;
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
