// The k-d tree's distance object: a DistanceMetric that also maps distances
// to a cheaper surrogate (the square for euclidean, the distance itself for
// sqeuclidean and manhattan) and builds lower bounds axis by axis in that
// surrogate space, so that pruning takes no square root.
#pragma once

#include <cmath>
#include <string_view>

#include "api/distance.hpp"

namespace vesk {

// A lower bound of total - old + new, each step rounded to T. An infinite
// new term (an overflowing square) makes the bound infinite: the plain
// steps would give inf - inf = NaN there, which prunes like an infinitely
// far cell although its points may tie at +inf.
template <class T>
inline T replace_surrogate_term(T total, T old_term, T new_term) {
    return std::isinf(new_term) ? new_term : (total - old_term) + new_term;
}

template <class T>
class SurrogateMetric : public DistanceMetric<T> {
public:
    // Surrogate contribution of one axis with signed difference x.
    virtual T coordinate_term(T x) const = 0;
    virtual T to_surrogate(T d) const = 0;
    virtual T from_surrogate(T s) const = 0;
    T replace_term(T total, T old_term, T new_term) const { return replace_surrogate_term(total, old_term, new_term); }

protected:
    ~SurrogateMetric() = default;
};

// The surrogate form of euclidean, sqeuclidean or manhattan (others: null).
template <class T>
const SurrogateMetric<T>* surrogate_metric(Distance which);

// Accepts the seven spellings of those three metrics (ASCII capitals folded
// here too); any other name gives the text of the ValueError.
template <class T>
NameLookup<SurrogateMetric<T>> parse_kd_tree_distance(std::string_view name);

}  // namespace vesk
