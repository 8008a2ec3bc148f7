// The twelve set linkages: the per-cluster state, the linkage value of two
// member lists, the merge (merged state and prototype) and the height of a
// merge. A is always the list of the higher slot, B that of the lower one.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cluster/hierarchical/linkage/linkage_names.hpp"
#include "cluster/hierarchical/merge_history.hpp"
#include "cluster/hierarchical/set/set_kernels.hpp"

namespace vesk::hierarchical {

enum class SetLinkage {
    single,
    complete,
    average,
    ward,
    minimum_sum_squares,
    minimum_variance,
    minimum_variance_increase,
    minimax,
    hausdorff,
    medoid,
    minimum_sum,
    minimum_sum_increase,
};

// The nineteen accepted names (already lower-cased), or nothing.
std::optional<SetLinkage> find_set_linkage(std::string_view name);

inline SetLinkage dispatch_set_linkage(std::string_view name) { return validated_linkage(find_set_linkage(name)); }

// One state type serves every linkage: `value` is W for the Ward family
// and S for minimum_sum_increase, `point` the prototype, centre or medoid.
// A one-point cluster {p} is (0, p).
template <class T>
struct SetState {
    T value = 0;
    uint32_t point = 0;
};

template <class T>
struct SetMerge {
    SetState<T> state;
    uint64_t prototype = no_prototype;
};

// The stored linkage value of A and B.
template <class T, class Access>
T set_value(SetLinkage linkage, const Access& d, Members a, Members b, const SetState<T>& sa, const SetState<T>& sb) {
    using L = SetLinkage;
    switch (linkage) {
        case L::single: return single_criterion<T>(d, a, b);
        case L::complete: return complete_criterion<T>(d, a, b).first;
        case L::average: return average_criterion<T>(d, a, b);
        case L::ward: {
            const MergedWithin<T> u = merged_within<T>(d, a, b, sa.value, sb.value);
            return (u.within - sa.value) - sb.value;
        }
        case L::minimum_sum_squares: return merged_within<T>(d, a, b, sa.value, sb.value).within;
        case L::minimum_variance: {
            const MergedWithin<T> u = merged_within<T>(d, a, b, sa.value, sb.value);
            return u.within / u.n;
        }
        case L::minimum_variance_increase: {
            const MergedWithin<T> u = merged_within<T>(d, a, b, sa.value, sb.value);
            return ((u.within - sa.value) - sb.value) / u.n;
        }
        case L::minimax: return minimax_criterion<T>(d, a, b).first;
        case L::hausdorff: return hausdorff_criterion<T>(d, a, b);
        case L::medoid: return d(sa.point, sb.point);
        case L::minimum_sum: return minimum_sum_criterion<T>(d, a, b).sum;
        case L::minimum_sum_increase: return minimum_sum_criterion<T>(d, a, b).sum - (sa.value + sb.value);
    }
    throw InternalFault("internal error: entered unreachable code: validated above");
}

// The merged cluster's state and the prototype recorded with the merge.
template <class T, class Access>
SetMerge<T> set_merge(SetLinkage linkage, const Access& d, Members a, Members b, const SetState<T>& sa,
                      const SetState<T>& sb) {
    using L = SetLinkage;
    auto with_point = [](uint32_t p, T value = 0) { return SetMerge<T>{{value, p}, p}; };
    switch (linkage) {
        case L::single:
        case L::average:
        case L::hausdorff: return {};
        case L::complete: return with_point(complete_criterion<T>(d, a, b).second);
        case L::ward:
        case L::minimum_sum_squares:
        case L::minimum_variance:
        case L::minimum_variance_increase:
            return {{merged_within<T>(d, a, b, sa.value, sb.value).within, 0}, no_prototype};
        case L::minimax: return with_point(minimax_criterion<T>(d, a, b).second);
        case L::medoid: return with_point(joined_medoid<T>(d, a, b));
        case L::minimum_sum:
        case L::minimum_sum_increase: {
            const MinimumSum<T> m = minimum_sum_criterion<T>(d, a, b);
            return with_point(m.medoid, m.sum);
        }
    }
    throw InternalFault("internal error: entered unreachable code: validated above");
}

// The height of a merge at stored value v: the Ward family's values are
// half or a quarter of a squared distance, so they are doubled or
// quadrupled, and rooted unless the input was squared (no clamping).
template <class T>
T set_height(SetLinkage linkage, T v, bool squared) {
    using L = SetLinkage;
    switch (linkage) {
        case L::ward:
        case L::minimum_sum_squares: return squared ? v + v : std::sqrt(v + v);
        case L::minimum_variance:
        case L::minimum_variance_increase: return squared ? v * T(4) : std::sqrt(v * T(4));
        default: return v;
    }
}

}  // namespace vesk::hierarchical
