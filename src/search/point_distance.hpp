// The distance from one query to data points named by their numbers: the
// callable every tree search is written against. The query always comes
// first in `compute`.
//
// The common metrics are compiled inline into the search loops (each does
// exactly what the shared metric object does, from the same arithmetic);
// every other metric goes through the object's table.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "api/distance.hpp"
#include "api/distance_terms.hpp"
#include "api/errors.hpp"
#include "api/matrix.hpp"
#include "math/kernels.hpp"

namespace vesk::search {

template <class T, Distance D>
struct InlineMetric {
    T compute(std::span<const T> a, std::span<const T> b) const {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        if constexpr (D == Distance::euclidean) return distance_terms::euclidean(a.data(), b.data(), n);
        if constexpr (D == Distance::sqeuclidean) return distance_terms::sqeuclidean(a.data(), b.data(), n);
        if constexpr (D == Distance::manhattan) return distance_terms::manhattan(a.data(), b.data(), n);
        if constexpr (D == Distance::cosine) return distance_terms::cosine(a.data(), b.data(), n);
        if constexpr (D == Distance::arccosine) return distance_terms::arccosine(a.data(), b.data(), n);
    }
    static constexpr Distance kind() { return D; }
};

template <class T>
struct TableMetric {
    const DistanceMetric<T>* m;
    T compute(std::span<const T> a, std::span<const T> b) const { return m->compute(a, b); }
    Distance kind() const { return m->kind(); }
};

// The Euclidean form of the priority searchers: the square root of the
// eight-lane squared distance.
template <class T>
struct UnrolledEuclidean {
    T compute(std::span<const T> a, std::span<const T> b) const {
        return std::sqrt(math::squared_distance_unrolled<T>(a, b));
    }
};

// Calls f(metric object): the inline form of the common metrics, else the
// table of `metric`.
template <class T, class F>
decltype(auto) with_inline_metric(const DistanceMetric<T>& metric, F&& f) {
    switch (metric.kind()) {
        case Distance::euclidean: return f(InlineMetric<T, Distance::euclidean>{});
        case Distance::sqeuclidean: return f(InlineMetric<T, Distance::sqeuclidean>{});
        case Distance::manhattan: return f(InlineMetric<T, Distance::manhattan>{});
        case Distance::cosine: return f(InlineMetric<T, Distance::cosine>{});
        case Distance::arccosine: return f(InlineMetric<T, Distance::arccosine>{});
        default: return f(TableMetric<T>{&metric});
    }
}

// dist(p): the distance from `query` to row p of `rows`.
template <class T, class Metric>
struct PointDistance {
    std::span<const T> query;
    MatrixView<T> rows;
    Metric metric;

    T operator()(uint64_t p) const {
        require(p < rows.rows, "assertion failed: index < dim");
        return metric.compute(query, std::span<const T>(rows.row(static_cast<size_t>(p)), rows.cols));
    }
    // The point at a tree position, read by its number.
    T at(size_t, uint64_t p) const { return (*this)(p); }
};

// The same distance read by tree position from `rows` laid out in a tree's
// order (row i holds the point at position i): at(position, point).
template <class T, class Metric>
struct OrderedDistance {
    std::span<const T> query;
    MatrixView<T> rows;
    Metric metric;

    T at(size_t position, uint64_t) const {
        return metric.compute(query, std::span<const T>(rows.row(position), rows.cols));
    }
    // With a metric that splits its distance (the k-d tree's inline ones):
    // the partial value, which metric.finish turns into at(position, point).
    T partial_at(size_t position, uint64_t) const
        requires requires(std::span<const T> a) { Metric::partial(a, a); }
    {
        return metric.partial(query, std::span<const T>(rows.row(position), rows.cols));
    }
};

template <class T, class Metric>
PointDistance<T, Metric> point_distance(std::span<const T> query, const MatrixView<T>& rows, const Metric& metric) {
    return {query, rows, metric};
}

}  // namespace vesk::search
