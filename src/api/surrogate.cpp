/*
 * Supplies the k-d tree's surrogate metrics: one final class each for euclidean, sqeuclidean and
 * manhattan. Each class pairs a distance with its cheap form and with the per-axis term whose sum
 * gives that form. One static set per element type is shared. surrogate_metric picks from that set
 * by Distance, and parse_kd_tree_distance maps a lowered name through find_distance to it.
 */
#include "api/surrogate.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "api/distance_terms.hpp"

namespace vesk {

namespace {

namespace dt = distance_terms;

template <class T>
class EuclideanSurrogate final : public SurrogateMetric<T> {
public:
    T compute(std::span<const T> a, std::span<const T> b) const override {
        // Vectors of unequal length are compared over their shared prefix only.
        return dt::euclidean(a.data(), b.data(), std::min(a.size(), b.size()));
    }
    bool is_metric() const override { return true; }
    bool is_squared() const override { return false; }
    Distance kind() const override { return Distance::euclidean; }
    // Squared axis terms sum to the squared distance, which to_surrogate gives. A radius of 3
    // becomes 9, and axis gaps 1 and 2 give 1 + 4 = 5, which lies inside it.
    T coordinate_term(T x) const override { return x * x; }
    T to_surrogate(T d) const override { return d * d; }
    T from_surrogate(T s) const override { return std::sqrt(s); }
};

template <class T>
class SqEuclideanSurrogate final : public SurrogateMetric<T> {
public:
    T compute(std::span<const T> a, std::span<const T> b) const override {
        return dt::sqeuclidean(a.data(), b.data(), std::min(a.size(), b.size()));
    }
    // A squared distance breaks the triangle inequality, hence false.
    bool is_metric() const override { return false; }
    bool is_squared() const override { return true; }
    Distance kind() const override { return Distance::sqeuclidean; }
    T coordinate_term(T x) const override { return x * x; }
    T to_surrogate(T d) const override { return d; }
    T from_surrogate(T s) const override { return s; }
};

template <class T>
class ManhattanSurrogate final : public SurrogateMetric<T> {
public:
    T compute(std::span<const T> a, std::span<const T> b) const override {
        return dt::manhattan(a.data(), b.data(), std::min(a.size(), b.size()));
    }
    bool is_metric() const override { return true; }
    bool is_squared() const override { return false; }
    Distance kind() const override { return Distance::manhattan; }
    T coordinate_term(T x) const override { return std::abs(x); }
    T to_surrogate(T d) const override { return d; }
    T from_surrogate(T s) const override { return s; }
};

template <class T>
struct Surrogates {
    EuclideanSurrogate<T> euclidean;
    SqEuclideanSurrogate<T> sqeuclidean;
    ManhattanSurrogate<T> manhattan;
};

template <class T>
const Surrogates<T>& surrogates() {
    // This function-local static is built once, even under concurrent first calls, and lasts the
    // program, so the returned pointers stay valid.
    static const Surrogates<T> shared;
    return shared;
}

}  // namespace

template <class T>
const SurrogateMetric<T>* surrogate_metric(Distance which) {
    switch (which) {
        case Distance::euclidean: return &surrogates<T>().euclidean;
        case Distance::sqeuclidean: return &surrogates<T>().sqeuclidean;
        case Distance::manhattan: return &surrogates<T>().manhattan;
        // Every other kind yields null, which parse_kd_tree_distance turns into its error.
        default: return nullptr;
    }
}

template <class T>
NameLookup<SurrogateMetric<T>> parse_kd_tree_distance(std::string_view name) {
    const std::string lowered = ascii_lower(name);
    NameLookup<SurrogateMetric<T>> result;
    Distance which;
    // Either an unknown name or a known metric without a surrogate leaves no metric, and the error
    // then quotes the lowered spelling.
    if (find_distance(lowered, which)) result.metric = surrogate_metric<T>(which);
    if (!result.metric)
        result.error = "KdTree does not support distance '" + lowered + "'; supported: euclidean, sqeuclidean, manhattan";
    return result;
}

template const SurrogateMetric<float>* surrogate_metric<float>(Distance);
template const SurrogateMetric<double>* surrogate_metric<double>(Distance);
template NameLookup<SurrogateMetric<float>> parse_kd_tree_distance<float>(std::string_view);
template NameLookup<SurrogateMetric<double>> parse_kd_tree_distance<double>(std::string_view);

}  // namespace vesk
