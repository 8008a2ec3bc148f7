// The ten linkages of the matrix algorithms: the transform of an input
// distance into a working value, the update of a working value after a
// merge, and the height recorded for a merge. Every operation is one
// rounding in T, in the grouping written; sums of sizes are formed as
// integers where the rule says T(n_a + n_b).
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "api/distance_terms.hpp"
#include "api/errors.hpp"
#include "cluster/hierarchical/linkage/linkage_names.hpp"

namespace vesk::hierarchical {

enum class MatrixLinkage {
    single,
    complete,
    average,
    weighted_average,
    centroid,
    median,
    ward,
    minimum_sum_squares,
    minimum_variance,
    minimum_variance_increase,
};

// The fifteen accepted names (already lower-cased), or nothing.
std::optional<MatrixLinkage> find_matrix_linkage(std::string_view name);

// The linkage of a name the Python layer has validated.
inline MatrixLinkage dispatch_linkage(std::string_view name) { return validated_linkage(find_matrix_linkage(name)); }

// Calls f(std::integral_constant<MatrixLinkage, L>{}) for the run's linkage,
// so that each algorithm is compiled once per linkage.
template <class F>
decltype(auto) with_linkage(MatrixLinkage linkage, F&& f) {
    using L = MatrixLinkage;
    switch (linkage) {
        case L::single: return f(std::integral_constant<L, L::single>{});
        case L::complete: return f(std::integral_constant<L, L::complete>{});
        case L::average: return f(std::integral_constant<L, L::average>{});
        case L::weighted_average: return f(std::integral_constant<L, L::weighted_average>{});
        case L::centroid: return f(std::integral_constant<L, L::centroid>{});
        case L::median: return f(std::integral_constant<L, L::median>{});
        case L::ward: return f(std::integral_constant<L, L::ward>{});
        case L::minimum_sum_squares: return f(std::integral_constant<L, L::minimum_sum_squares>{});
        case L::minimum_variance: return f(std::integral_constant<L, L::minimum_variance>{});
        case L::minimum_variance_increase: return f(std::integral_constant<L, L::minimum_variance_increase>{});
    }
    throw InternalFault("internal error: entered unreachable code: validated above");
}

// Whether the linkage reads the per-slot merge values.
constexpr bool uses_merge_values(MatrixLinkage l) {
    return l == MatrixLinkage::minimum_sum_squares || l == MatrixLinkage::minimum_variance;
}

enum class TransformClass { plain, squared, half, quarter };

constexpr TransformClass transform_class(MatrixLinkage l) {
    using L = MatrixLinkage;
    switch (l) {
        case L::centroid:
        case L::median: return TransformClass::squared;
        case L::ward:
        case L::minimum_sum_squares: return TransformClass::half;
        case L::minimum_variance:
        case L::minimum_variance_increase: return TransformClass::quarter;
        default: return TransformClass::plain;
    }
}

// The working value of a pair at distance d; `squared` tells that d is a
// squared distance already.
template <MatrixLinkage L, class T>
inline T linkage_transform(T d, bool squared) {
    constexpr TransformClass c = transform_class(L);
    if constexpr (c == TransformClass::plain) {
        return d;
    } else {
        const T s = squared ? d : d * d;
        if constexpr (c == TransformClass::squared) return s;
        else if constexpr (c == TransformClass::half) return s * T(0.5);
        else return s * T(0.25);
    }
}

// The height recorded for a merge at working value x.
template <MatrixLinkage L, class T>
inline T linkage_height(T x, bool squared) {
    constexpr TransformClass c = transform_class(L);
    if constexpr (c == TransformClass::plain) {
        return x;
    } else {
        T s;
        if constexpr (c == TransformClass::squared) s = x;
        else if constexpr (c == TransformClass::half) s = x + x;
        else s = x * T(4);
        return squared ? s : std::sqrt(s);
    }
}

// The new working value between the merged cluster (slots r and c, x_rc
// their working value) and slot k.
template <MatrixLinkage L, class T>
inline T linkage_update(T x_rk, T x_ck, T x_rc, uint64_t n_r, uint64_t n_c, uint64_t n_k, T w_r, T w_c, T w_k) {
    using ML = MatrixLinkage;
    const T nr = static_cast<T>(n_r), nc = static_cast<T>(n_c), nk = static_cast<T>(n_k);
    if constexpr (L == ML::single) {
        return distance_terms::min_num(x_rk, x_ck);
    } else if constexpr (L == ML::complete) {
        return distance_terms::max_num(x_rk, x_ck);
    } else if constexpr (L == ML::average) {
        return (x_rk * nr + x_ck * nc) / static_cast<T>(n_r + n_c);
    } else if constexpr (L == ML::weighted_average) {
        return (x_rk + x_ck) * T(0.5);
    } else if constexpr (L == ML::centroid) {
        const T inv = T(1) / static_cast<T>(n_r + n_c);
        const T q = x_rc * ((nr * nc) * inv);
        return inv * ((x_rk * nr + x_ck * nc) - q);
    } else if constexpr (L == ML::median) {
        return (x_rk + x_ck) * T(0.5) - x_rc * T(0.25);
    } else if constexpr (L == ML::ward) {
        return ((x_rk * (nr + nk) + x_ck * (nc + nk)) - x_rc * nk) / ((nr + nc) + nk);
    } else if constexpr (L == ML::minimum_sum_squares) {
        return ((((x_rc * (nr + nc) + (x_rk * (nr + nk) + x_ck * (nc + nk))) - w_r * nr) - w_c * nc) - w_k * nk) /
               ((nr + nc) + nk);
    } else if constexpr (L == ML::minimum_variance) {
        const T a = nr + nc, b = nr + nk, c = nc + nk, d = (nr + nc) + nk;
        return ((((x_rc * (a * a) + (x_rk * (b * b) + x_ck * (c * c))) - (nr * nr) * w_r) - (nc * nc) * w_c) -
                (nk * nk) * w_k) /
               (d * d);
    } else {
        const T e = static_cast<T>(n_r + n_k), f = static_cast<T>(n_c + n_k), g = static_cast<T>(n_r + n_c),
                h = static_cast<T>(n_r + n_c + n_k);
        return ((x_rk * (e * e) + x_ck * (f * f)) - x_rc * (g * nk)) / (h * h);
    }
}

}  // namespace vesk::hierarchical
