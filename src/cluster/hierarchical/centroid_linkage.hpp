// The six linkages that live on cluster centres, sizes and one number per
// cluster (`cluster_term`), for the geometric and the incremental NN-chain.
// Sizes enter as the element type; parentheses fix the order of every sum,
// and n - 1 is formed as n + (-1).
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "api/errors.hpp"
#include "math/kernels.hpp"
#include "math/unroll.hpp"

namespace vesk::hierarchical {

enum class CentroidLinkage { average, centroid, ward, minimum_sum_squares, minimum_variance, minimum_variance_increase };

inline CentroidLinkage centroid_linkage_named(std::string_view name) {
    if (name == "average" || name == "group_average") return CentroidLinkage::average;
    if (name == "centroid") return CentroidLinkage::centroid;
    if (name == "ward" || name == "missq") return CentroidLinkage::ward;
    if (name == "minimum_sum_squares" || name == "mnssq") return CentroidLinkage::minimum_sum_squares;
    if (name == "minimum_variance" || name == "mnvar") return CentroidLinkage::minimum_variance;
    if (name == "minimum_variance_increase" || name == "mivar") return CentroidLinkage::minimum_variance_increase;
    throw InternalFault("internal error: entered unreachable code: validated above");
}

// The squared distance of two centres: the eight-lane kernel for centroid,
// a plain sum in coordinate order for the others.
template <class T>
T centre_distance(CentroidLinkage l, const T* a, const T* b, size_t d) {
    if (l == CentroidLinkage::centroid) return math::squared_distance_lanes<T>(a, b, d);
    T s = 0;
    for (size_t i = 0; i < d; ++i) {
        const T x = a[i] - b[i];
        s += x * x;
    }
    return s;
}

// out = wb * v2 + wa * v1 with wa = a / (a + b), wb = b / (a + b).
template <class T>
void weighted_centroid_merge(std::span<const T> v1, uint64_t a, std::span<const T> v2, uint64_t b, std::span<T> out) {
    const size_t d = v1.size();
    if (d == 0) return;
    require(v1.size() >= d && v2.size() >= d && out.size() >= d, "assertion failed: v1.len() >= d && v2.len() >= d");
    const T fa = static_cast<T>(a), fb = static_cast<T>(b);
    const T wa = fa / (fa + fb), wb = fb / (fa + fb);
    for (size_t i = 0; i < d; ++i) {
        const T x = wb * v2[i];
        const T y = wa * v1[i];
        out[i] = x + y;
    }
}

template <class T>
inline T minus_one(T n) {
    return n + T(-1);
}

// The geometric merge key of a (the chain's top) and b.
template <class T>
T geometric_key(CentroidLinkage l, T na, T ta, T nb, T tb, T D) {
    switch (l) {
        case CentroidLinkage::average: return (ta + D) + tb;
        case CentroidLinkage::centroid: return D;
        case CentroidLinkage::ward: return ((na * nb) / (na + nb)) * D;
        case CentroidLinkage::minimum_sum_squares: return (ta + tb) + ((na * nb) / (na + nb)) * D;
        case CentroidLinkage::minimum_variance: return ((ta * na + tb * nb) + ((na * nb) / (na + nb)) * D) / (na + nb);
        case CentroidLinkage::minimum_variance_increase:
            return ((minus_one(na) * nb) * tb + ((minus_one(nb) * na) * ta + (na * nb) * D)) / ((na + nb) * (na + nb));
    }
    return D;
}

// The recorded height of a merge with key K.
template <class T>
T geometric_height(CentroidLinkage l, T K) {
    switch (l) {
        case CentroidLinkage::average: return K;
        case CentroidLinkage::centroid: return std::sqrt(K);
        case CentroidLinkage::ward:
        case CentroidLinkage::minimum_sum_squares: return std::sqrt(K + K);
        default: return std::sqrt(K * T(4));
    }
}

// The cluster term of the merge of L and S (centre distance D).
template <class T>
T geometric_term(CentroidLinkage l, T nL, T tL, T nS, T tS, T D) {
    const T nn = (nL + nS) * (nL + nS);
    switch (l) {
        case CentroidLinkage::average: return (((nL * nL) * tL + (nS * nS) * tS) + (nL * nS) * (tL + (tS + D))) / nn;
        case CentroidLinkage::minimum_sum_squares: return (tL + tS) + ((nL * nS) / (nL + nS)) * D;
        case CentroidLinkage::minimum_variance: return ((tL * nL + tS * nS) + ((nL * nS) / (nL + nS)) * D) / (nL + nS);
        case CentroidLinkage::minimum_variance_increase:
            return ((minus_one(nS) * nL) * tL + ((minus_one(nL) * nS) * tS + (nL * nS) * D)) / nn;
        default: return T(0);
    }
}

}  // namespace vesk::hierarchical
