// The detector runs built on intrinsic dimensionality and on stochastic
// outlier selection, in the outlier frame's form: the rows, metric and
// index of a DetectorInput, then the family's own parameters.
#pragma once

#include <cstdint>

#include "intrinsicdimensionality/estimator.hpp"
#include "outlier/frame.hpp"
#include "outlier/result.hpp"

namespace vesk::outlier {

using intrinsic_dimensionality::IdEstimator;

// The ID of every row over its k nearest neighbours ("LID"); estimates that
// are not positive and finite score 0.
template <class T>
OutlierResult<T> local_intrinsic_dimensionality(const DetectorInput<T>& in, uint64_t k, IdEstimator estimator);

// IDOS: a row's ID over k_c neighbours times the mean inverse ID of its
// k_r - 1 nearest other rows; float64 for both element types.
template <class T>
OutlierResult<double> intrinsic_dimensionality_outlier_score(const DetectorInput<T>& in, uint64_t k_c,
                                                             uint64_t k_r, IdEstimator estimator);

// SOS: every row binds to every other row, product form ("SOS").
template <class T>
OutlierResult<T> stochastic_outlier_selection(const DetectorInput<T>& in, double perplexity);

// kNN-SOS: binding to the k nearest, perplexity k / 3, logarithmic form.
template <class T>
OutlierResult<T> k_nearest_neighbors_sos(const DetectorInput<T>& in, uint64_t k);

// ISOS: kNN-SOS on distances rescaled by each row's ID.
template <class T>
OutlierResult<T> intrinsic_stochastic_outlier_selection(const DetectorInput<T>& in, uint64_t k,
                                                         IdEstimator estimator);

}  // namespace vesk::outlier
