// What a hierarchical algorithm clusters: data rows with a distance, or a
// condensed matrix of precomputed distances. Both give d(i, j) for i > j.
#pragma once

#include <cstddef>
#include <span>
#include <variant>

#include "api/condensed_distance_matrix.hpp"
#include "api/data.hpp"
#include "api/distance.hpp"
#include "api/distance_terms.hpp"

namespace vesk::hierarchical {

// Data rows (each a contiguous run of d values) and the metric.
template <class T>
struct RawInput {
    DataSource<T> data;
    const DistanceMetric<T>* metric;

    size_t n() const { return data.num_points(); }
    bool squared() const { return metric->is_squared(); }
};

// The matrix algorithms take the precomputed values over (their working
// matrix transforms them in place); SLINK and CLINK only read them.
template <class T>
using MatrixInput = std::variant<RawInput<T>, CondensedDistanceMatrix<T>*>;

// Calls f(kernel) with kernel(a, b, d) computing the metric between two
// rows: the common metrics inline, the others through the metric object.
// The values are those of metric.compute.
template <class T, class F>
decltype(auto) with_distance_kernel(const DistanceMetric<T>& metric, F&& f) {
    namespace dt = distance_terms;
    switch (metric.kind()) {
        case Distance::euclidean: return f([](const T* a, const T* b, size_t d) { return dt::euclidean(a, b, d); });
        case Distance::sqeuclidean: return f([](const T* a, const T* b, size_t d) { return dt::sqeuclidean(a, b, d); });
        case Distance::manhattan: return f([](const T* a, const T* b, size_t d) { return dt::manhattan(a, b, d); });
        default:
            return f([&metric](const T* a, const T* b, size_t d) {
                return metric.compute(std::span<const T>(a, d), std::span<const T>(b, d));
            });
    }
}

}  // namespace vesk::hierarchical
