// Distances between data rows, chosen by name.
//
// A DistanceMetric is stateless: one shared immutable instance exists per
// metric and element type, and any number of threads may use it at once.
// `compute` measures over the first min(len a, len b) coordinates; all
// arithmetic stays in T with every product and quotient rounded before use.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vesk {

// The fifteen metrics, in the order the error message lists them.
enum class Distance {
    euclidean,
    sqeuclidean,
    manhattan,
    chebyshev,
    cosine,
    arccosine,
    canberra,
    braycurtis,
    hellinger,
    clark,
    chi,
    chi_squared,
    jensen_shannon,
    jeffrey,
    histogram_intersection,
};

template <class T>
class DistanceMetric {
public:
    virtual T compute(std::span<const T> a, std::span<const T> b) const = 0;
    // True for euclidean, manhattan, chebyshev, canberra, arccosine, clark.
    virtual bool is_metric() const = 0;
    // True for sqeuclidean only: its values are squared Euclidean distances.
    virtual bool is_squared() const = 0;
    // Which metric this is, for callers with a faster bulk form of it.
    virtual Distance kind() const = 0;

protected:
    ~DistanceMetric() = default;
};


// The metric's first spelling, as error messages name it.
const char* distance_name(Distance which);

// The shared instance of a metric.
template <class T>
const DistanceMetric<T>& distance_metric(Distance which);

// The result of looking up a name: the metric, or the text of the
// ValueError the calling Python body raises.
template <class M>
struct NameLookup {
    const M* metric = nullptr;
    std::string error;

    explicit operator bool() const { return metric != nullptr; }
};

// Looks up a distance name. The binding layer passes the name already
// lower-cased with the full Unicode mapping; ASCII capitals are folded here
// as well so that C++ callers may pass names as typed. Nothing is trimmed.
template <class T>
NameLookup<DistanceMetric<T>> parse_distance(std::string_view name);

// The same lookup without the metric: the enumerator, false when unknown.
bool find_distance(std::string_view lowered, Distance& which);

// ASCII lower-casing (bytes outside A-Z are kept).
std::string ascii_lower(std::string_view name);

// True when the name is "precomputed" up to ASCII capitals.
bool is_precomputed_distance(std::string_view name);

}  // namespace vesk
