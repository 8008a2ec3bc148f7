// AGNES: every step scans all active pairs for the smallest working value
// (the first minimum in scan order wins; NaN and +inf are never taken).
#include "cluster/hierarchical/matrix_algorithms.hpp"
#include "cluster/hierarchical/matrix_run.hpp"
#include "cluster/hierarchical/pair_choice.hpp"
#include "cluster/hierarchical/slots.hpp"

namespace vesk::hierarchical {

template <class T>
MergeHistory<T> agnes(std::string_view linkage, const MatrixInput<T>& input) {
    return run_matrix_algorithm<T>(linkage, input, [](auto l, std::vector<T>&& working, size_t n, bool squared) {
        constexpr MatrixLinkage L = decltype(l)::value;
        WorkingSlots<T> s(std::move(working), n);
        for (size_t step = 1; step < n; ++step) {
            throw_if_interrupted();
            const auto [best, r, c] = least_active_pair(s);
            const auto [n_r, n_c] = s.merge_slots(r, c, no_prototype, linkage_height<L>(best, squared));
            s.template update_pass<L>(r, c, best, n_r, n_c, [](size_t, T) {});
        }
        return std::move(s.history);
    });
}

template MergeHistory<float> agnes<float>(std::string_view, const MatrixInput<float>&);
template MergeHistory<double> agnes<double>(std::string_view, const MatrixInput<double>&);

}  // namespace vesk::hierarchical
