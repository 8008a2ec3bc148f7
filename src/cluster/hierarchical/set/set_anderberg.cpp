// Set Anderberg: the pair to merge is the smallest cached nearest lower
// slot (ties to the highest slot); after a merge the kept slot's values are
// recomputed from the member lists and the caches brought up to date.
#include <limits>

#include "cluster/hierarchical/set/set_algorithms.hpp"
#include "cluster/hierarchical/set/set_run.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> set_anderberg(std::string_view linkage, const MatrixInput<T>& input) {
    return run_set_algorithm<T>(linkage, input, [](SetLinkage l, const auto& d, SetLinkageState<T>&& st, size_t n) {
        AnderbergMatrix<T> m(std::move(st.slot_distances), n);
        std::vector<uint32_t> others;
        for (size_t step = 1; step < n; ++step) {
            throw_if_interrupted();
            require(m.active_end >= 2, "no merge candidate found");
            T best = std::numeric_limits<T>::infinity();
            size_t r = 0;
            bool found = false;
            for (size_t i = m.first_active(); i != m.end(); i = m.next_active(i)) {
                const RowMinimum<T>& rm = m.row_minima[i];
                if (rm.partner != no_partner && rm.value <= best) {
                    best = rm.value;
                    r = i;
                    found = true;
                }
            }
            require(found, "no merge candidate found");
            const size_t c = m.row_minima[r].partner;
            apply_set_merge<T>(l, d, st, m, r, c, best);
            recompute_kept_slot<T>(l, d, st, m, c, others);
            for (const uint32_t k : others) update_nearest_candidate(m, r, c, k, m.x(k, c));
            m.refresh_row(c);
        }
        return std::move(m.history);
    });
}

template MergeHistory<float> set_anderberg<float>(std::string_view, const MatrixInput<float>&);
template MergeHistory<double> set_anderberg<double>(std::string_view, const MatrixInput<double>&);

}  // namespace vesk::hierarchical
