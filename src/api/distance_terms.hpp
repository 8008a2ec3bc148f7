// The arithmetic of each distance metric over two runs of n values, inline
// so that bulk callers can use it without going through the metric table.
// Orders are fixed: the eight-lane order (see math/unroll.hpp) or the
// sequential order, every accumulator starting at +0.
#pragma once

#include <cmath>
#include <cstddef>

#include "math/unroll.hpp"

namespace vesk::distance_terms {

using math::eight_lane_sum;

// IEEE maxNum / minNum: a NaN operand yields the other one.
template <class T>
inline T max_num(T x, T y) {
    if (x != x) return y;
    if (y != y) return x;
    return x < y ? y : x;
}
template <class T>
inline T min_num(T x, T y) {
    if (x != x) return y;
    if (y != y) return x;
    return y < x ? y : x;
}

// abs(x - y) / (abs(x) + abs(y)), +0 when that denominator equals 0; for
// scalars and for Lanes8 values (on lanes both sides of the choice are
// computed, which is harmless: no floating-point exception is trapped).
struct CanberraTerm {
    template <class V>
    V operator()(V x, V y) const {
        const V den = math::abs_value(x) + math::abs_value(y);
        const V q = math::abs_value(x - y) / den;
        return den == V{} ? V{} : q;
    }
};

struct ClarkTerm {
    template <class V>
    V operator()(V x, V y) const {
        const V q = CanberraTerm{}(x, y);
        return q * q;
    }
};

template <class T>
inline T sqeuclidean(const T* a, const T* b, size_t n) {
    return math::squared_distance_lanes(a, b, n);
}

template <class T>
inline T euclidean(const T* a, const T* b, size_t n) {
    return std::sqrt(sqeuclidean(a, b, n));
}

template <class T>
inline T manhattan(const T* a, const T* b, size_t n) {
    return math::abs_difference_lanes(a, b, n);
}

template <class T>
inline T chebyshev(const T* a, const T* b, size_t n) {
    T r = T(0);
    // r is never NaN, so maxNum(r, t) keeps r for a NaN t.
    for (size_t i = 0; i < n; ++i) {
        const T t = std::abs(a[i] - b[i]);
        r = t > r ? t : r;
    }
    return r;
}

// Dot product and both squared norms, each summed sequentially.
template <class T>
struct CosineSums {
    T dot = T(0), aa = T(0), bb = T(0);
};

template <class T>
inline CosineSums<T> cosine_sums(const T* a, const T* b, size_t n) {
    CosineSums<T> s;
    for (size_t i = 0; i < n; ++i) {
        s.dot = s.dot + a[i] * b[i];
        s.aa = s.aa + a[i] * a[i];
        s.bb = s.bb + b[i] * b[i];
    }
    return s;
}

template <class T>
inline T cosine_from(T dot, T aa, T bb) {
    const T p = std::sqrt(aa) * std::sqrt(bb);
    return p == T(0) ? T(0) : T(1) - dot / p;
}

template <class T>
inline T arccosine_from(T dot, T aa, T bb) {
    const T p = std::sqrt(aa) * std::sqrt(bb);
    T c = p == T(0) ? T(1) : dot / p;
    if (c < T(-1)) c = T(-1);
    if (c > T(1)) c = T(1);
    return std::acos(c);
}

template <class T>
inline T cosine(const T* a, const T* b, size_t n) {
    const CosineSums<T> s = cosine_sums(a, b, n);
    return cosine_from(s.dot, s.aa, s.bb);
}

template <class T>
inline T arccosine(const T* a, const T* b, size_t n) {
    const CosineSums<T> s = cosine_sums(a, b, n);
    return arccosine_from(s.dot, s.aa, s.bb);
}

template <class T>
inline T canberra(const T* a, const T* b, size_t n) {
    return eight_lane_sum(a, b, n, CanberraTerm{});
}

template <class T>
inline T clark(const T* a, const T* b, size_t n) {
    return std::sqrt(eight_lane_sum(a, b, n, ClarkTerm{}));
}

template <class T>
inline T braycurtis(const T* a, const T* b, size_t n) {
    T num = T(0);
    for (size_t i = 0; i < n; ++i) num = num + std::abs(a[i] - b[i]);
    T den = T(0);
    for (size_t i = 0; i < n; ++i) den = den + std::abs(a[i] + b[i]);
    return den == T(0) ? T(0) : num / den;
}

template <class T>
inline T hellinger(const T* a, const T* b, size_t n) {
    T s = T(0);
    for (size_t i = 0; i < n; ++i) {
        const T diff = std::sqrt(max_num(a[i], T(0))) - std::sqrt(max_num(b[i], T(0)));
        s = s + diff * diff;
    }
    return std::sqrt(s * T(0.5));
}

template <class T>
inline T chi_squared(const T* a, const T* b, size_t n) {
    T s = T(0);
    for (size_t i = 0; i < n; ++i) {
        const T sum = a[i] + b[i];
        if (sum == T(0)) continue;
        const T diff = a[i] - b[i];
        s = s + (diff * diff) / sum;
    }
    return s;
}

template <class T>
inline T chi(const T* a, const T* b, size_t n) {
    return std::sqrt(chi_squared(a, b, n));
}

// Half the Jensen-Shannon divergence sum, in nats; not symmetric in the last
// bit because the two additions of a coordinate are ordered.
template <class T>
inline T jensen_shannon(const T* a, const T* b, size_t n) {
    T j = T(0);
    for (size_t i = 0; i < n; ++i) {
        const T m = (a[i] + b[i]) * T(0.5);
        if (a[i] > T(0) && m > T(0)) j = j + a[i] * std::log(a[i] / m);
        if (b[i] > T(0) && m > T(0)) j = b[i] * std::log(b[i] / m) + j;
    }
    return j * T(0.5);
}

template <class T>
inline T jeffrey(const T* a, const T* b, size_t n) {
    T s = T(0);
    for (size_t i = 0; i < n; ++i) {
        if (!(a[i] > T(0) && b[i] > T(0))) continue;
        const T term = (a[i] * std::log(a[i] / b[i])) + (b[i] * std::log(b[i] / a[i]));
        s = s + term;
    }
    return s;
}

template <class T>
inline T histogram_intersection(const T* a, const T* b, size_t n) {
    T smin = T(0), smax = T(0);
    for (size_t i = 0; i < n; ++i) {
        smin = smin + min_num(a[i], b[i]);
        smax = smax + max_num(a[i], b[i]);
    }
    return smax == T(0) ? T(0) : T(1) - smin / smax;
}

}  // namespace vesk::distance_terms
