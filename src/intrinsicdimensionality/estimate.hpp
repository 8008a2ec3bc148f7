// estimate_id: the ID at data point i, for the estimator E, from the
// neighbours the index gives for i (m of them asked, the point itself
// included), as a float64. The distance-list estimators read the first m
// distances only; the neighbourhood-geometry ones also measure between
// neighbours (tightlid, the angle estimators) or search the neighbours'
// own neighbourhoods (alid). Undefined estimates are NaN.
#pragma once

#include <cstdint>
#include <utility>

#include "intrinsicdimensionality/estimator.hpp"
#include "outlier/frame.hpp"
#include "search/dispatch.hpp"

namespace vesk::intrinsic_dimensionality {

// The search context of every estimate of one call.
template <class T>
struct IdSearch {
    const outlier::DetectorInput<T>& in;
    search::SearchContext<T> context;

    explicit IdSearch(const outlier::DetectorInput<T>& input) : in(input), context(input.context()) {}

    search::NeighborList<T> knn(size_t i, uint64_t m) const {
        search::SearchQuery<T> query;
        query.search_context = &context;
        query.query_row = i;
        return search::search_knn(*in.index, query, m);
    }
};

// The neighbours kept at positive distance and their sum of squared cosines
// at the query, over pairs of the first m neighbours other than i.
struct AngleStats {
    uint64_t count = 0;
    double sum = 0;
};

template <class T> double tightlid_estimate(const IdSearch<T>& s, size_t i, uint64_t m);
template <class T> double alid_estimate(const IdSearch<T>& s, size_t i, uint64_t m);
template <class T> AngleStats neighbor_angle_stats(const IdSearch<T>& s, size_t i, uint64_t m);
// The distances of the first min(m, list length) neighbours of i.
template <class T> std::vector<T> first_distances(const IdSearch<T>& s, size_t i, uint64_t m);

double abid_from(AngleStats a);
double rabid_from(AngleStats a);

template <IdEstimator E, class T>
double estimate_id(const IdSearch<T>& s, size_t i, uint64_t m);

}  // namespace vesk::intrinsic_dimensionality
