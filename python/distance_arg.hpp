// Distance names given from Python: lower-cased with str.lower (the full
// Unicode mapping, final sigma included) and looked up in the metric table.
#pragma once

#include <Python.h>

#include <string>

#include "api/distance.hpp"
#include "api/surrogate.hpp"
#include "binding/args.hpp"

namespace vesk::py {

// str.lower() of a str object (never an override of a subclass), as UTF-8.
std::string lowered_name(PyObject* name);

// Argument i as a distance: TypeError "argument 'name': ..." unless it is a
// str, ValueError "unknown distance '...', valid options are: ..." unless
// it names one of the fifteen metrics.
template <class T>
const DistanceMetric<T>& distance_argument(const Args& a, size_t i);

// Argument i as a k-d tree distance: TypeError unless str, ValueError
// "KdTree does not support distance '...'; ..." unless euclidean,
// sqeuclidean or manhattan.
template <class T>
const SurrogateMetric<T>& kd_tree_distance_argument(const Args& a, size_t i);

// The same lookups for a name object already known to be a str.
template <class T>
const DistanceMetric<T>& distance_from_name(PyObject* name);
template <class T>
const SurrogateMetric<T>& kd_tree_distance_from_name(PyObject* name);

}  // namespace vesk::py
