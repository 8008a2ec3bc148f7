// The Python value of an OutlierResult: the tuple (scores, meta), scores a
// 1-D array that takes over the score buffer, meta a new dict with the keys
// label, ascending, baseline, minimum, maximum, theoretical_minimum and
// theoretical_maximum, in this order.
#pragma once

#include <Python.h>

#include "outlier/result.hpp"

namespace vesk::py {

template <class T>
PyObject* outlier_result_to_python(outlier::OutlierResult<T>&& result);

}  // namespace vesk::py
