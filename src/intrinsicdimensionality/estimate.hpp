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

double abid_from(AngleStats a);
double rabid_from(AngleStats a);

// How many neighbours the estimate for m asks of the index: one more where
// the point itself leaves the list (tightlid and the angle estimators).
template <IdEstimator E>
constexpr uint64_t id_list_size(uint64_t m) {
    using enum IdEstimator;
    if constexpr (E == tightlid) return m < 2 ? 0 : m + 1;
    else if constexpr (E == abid || E == rabid) return m + 1;
    else return m;
}

// The estimate from `list`, the index's answer for id_list_size<E>(m)
// neighbours of i (empty when that is 0).
template <IdEstimator E, class T>
double estimate_id_from(const IdSearch<T>& s, size_t i, uint64_t m, const search::NeighborList<T>& list);

template <IdEstimator E, class T>
double estimate_id(const IdSearch<T>& s, size_t i, uint64_t m);

}  // namespace vesk::intrinsic_dimensionality
