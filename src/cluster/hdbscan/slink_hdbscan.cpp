// SLINK on the mutual reachability distance: the single-link pointer
// representation, each pair's distance computed once, raised to the two
// core distances before the step.
#include <optional>

#include "cluster/hdbscan/builders.hpp"
#include "cluster/hdbscan/packed_core_distances.hpp"
#include "cluster/hierarchical/pointer_build.hpp"
#include "cluster/hierarchical/slink.hpp"

namespace vesk::hdbscan {

// Computes core distances first. Then the pointer-representation build hands each new point h its
// distances to points 0..h-1 in m, which are raised to mutual reachability before slink_step uses
// them.
template <class T>
HdbscanHierarchy<T> slink_hdbscan(const hierarchical::RawInput<T>& input, uint64_t min_points) {
    check_hdbscan_input(input.n(), min_points);
    HdbscanHierarchy<T> out;
    // Metrics with a packed kernel pack every row once so that core distances take the packed
    // path; the others use the plain dense pass.
    if (hierarchical::packed_kernel(input.metric->kind())) {
        hierarchical::PackedRows<T> packed(input.n(), input.data.dim());
        for (size_t j = 0; j < input.n(); ++j) packed.set(j, input.data.row_slice(j).data());
        out.core_distances = core_distances(input, &packed, min_points);
    } else {
        out.core_distances = core_distances<T>(input, nullptr, min_points);
    }
    const auto& core = out.core_distances;
    const hierarchical::MatrixInput<T> matrix_input(input);
    out.history = hierarchical::build_pointer_representation(matrix_input, [&](size_t h, uint64_t* pi, T* lambda,
                                                                                T* m) {
        // Core distances must be complete before this, since each m[j] needs both core[h] and
        // core[j]; a NaN distance becomes +inf.
        for (size_t j = 0; j < h; ++j) m[j] = mutual_reachability_distance(core, h, j, m[j]);
        hierarchical::slink_step(h, pi, lambda, m);
    });
    return out;
}

template HdbscanHierarchy<float> slink_hdbscan<float>(const hierarchical::RawInput<float>&, uint64_t);
template HdbscanHierarchy<double> slink_hdbscan<double>(const hierarchical::RawInput<double>&, uint64_t);

}  // namespace vesk::hdbscan
