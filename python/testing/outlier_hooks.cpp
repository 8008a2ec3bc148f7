// Hooks for the tests of the outlier result record and the gamma functions,
// which _vesk reaches only from inside its detectors.
#include <Python.h>

#include <string>
#include <variant>
#include <vector>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "outlier/isolation_forest.hpp"
#include "outlier/result.hpp"
#include "outlier_result.hpp"
#include "statistics/gamma.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::py::Args;
using vesk::py::check_new;

// Copies the scores into an owned vector because OutlierResult::make takes its values by move;
// each element is read as row 0, column i of the borrowed one-dimensional view.
template <class T>
PyObject* converted(PyObject* scores, const std::string& label) {
    const vesk::py::ArrayView<T> v = vesk::py::borrow_array<T>(scores, 1);
    std::vector<T> values(v.length());
    for (size_t i = 0; i < values.size(); ++i) values[i] = v.view(0, i);
    return vesk::py::outlier_result_to_python(vesk::outlier::OutlierResult<T>::make(std::move(values), label));
}

// outlier_result(scores, label): the Python value of OutlierResult::make
// over a float32 or float64 score vector.
PyObject* outlier_result(const Args& a) {
    // The label is converted before the dtype probe, so a bad label fails first whatever the
    // scores are.
    const std::string label = a.convert(1, vesk::py::to_str);
    // Picks the element type by trial: a float32 borrow that succeeds is thrown away and done
    // again inside converted<float>; any PyError from it, including a wrong dimension or a
    // non-array, falls back to float64, whose borrow raises the error the caller sees.
    try {
        vesk::py::borrow_array<float>(a[0], 1);
    } catch (const vesk::py::PyError&) {
        return converted<double>(a[0], label);
    }
    return converted<float>(a[0], label);
}

PyObject* ln_gamma(const Args& a) {
    return check_new(PyFloat_FromDouble(vesk::statistics::ln_gamma(a.convert(0, vesk::py::to_f64))));
}

PyObject* regularized_lower_gamma(const Args& a) {
    return check_new(PyFloat_FromDouble(
        vesk::statistics::regularized_lower_gamma(a.convert(0, vesk::py::to_f64), a.convert(1, vesk::py::to_f64))));
}

// (alpha, beta), or ValueError with the error's debug form.
PyObject* gamma_answer(const std::variant<vesk::statistics::Gamma, vesk::statistics::AlgorithmError>& answer) {
    // An AlgorithmError becomes a ValueError carrying its debug text; only when none is held is
    // the Gamma read.
    if (const auto* error = std::get_if<vesk::statistics::AlgorithmError>(&answer))
        vesk::py::throw_value_error(error->debug());
    const auto& g = std::get<vesk::statistics::Gamma>(answer);
    return check_new(Py_BuildValue("(dd)", g.alpha, g.beta));
}

// gamma_fit(values): values a sequence of floats.
PyObject* gamma_fit(const Args& a) {
    std::vector<double> values;
    // PyIter_Next returns null both at the end and on error, so the PyErr_Occurred check after the
    // loop tells a failed iteration from a finished one.
    vesk::py::Ref iterator(check_new(PyObject_GetIter(a[0])));
    while (PyObject* item = PyIter_Next(iterator.get())) {
        // Owns the new reference from PyIter_Next, so it is released even when to_f64 throws on a
        // non-float item.
        vesk::py::Ref held(item);
        values.push_back(vesk::py::to_f64(item));
    }
    if (PyErr_Occurred()) throw vesk::py::PyError::fetch();
    // For example, an empty input reaches Gamma::fit with no values; whatever error variant it
    // gives comes back as a ValueError.
    return gamma_answer(vesk::statistics::Gamma::fit(values));
}

PyObject* gamma_new(const Args& a) {
    return gamma_answer(
        vesk::statistics::Gamma::make(a.convert(0, vesk::py::to_f64), a.convert(1, vesk::py::to_f64)));
}

PyObject* average_path_length(const Args& a) {
    return check_new(PyFloat_FromDouble(vesk::outlier::average_path_length(a.convert(0, vesk::py::to_u64))));
}

PyObject* depth_limit(const Args& a) {
    return check_new(PyLong_FromUnsignedLongLong(vesk::outlier::depth_limit(a.convert(0, vesk::py::to_u64))));
}

}  // namespace

// Each parameter string becomes the function's argument spec and the signature line of its
// docstring when the test module executes.
VESK_TESTING_FUNCTION(outlier_result, "scores, label")
VESK_TESTING_FUNCTION(ln_gamma, "x")
VESK_TESTING_FUNCTION(regularized_lower_gamma, "a, x")
VESK_TESTING_FUNCTION(gamma_fit, "values")
VESK_TESTING_FUNCTION(gamma_new, "alpha, beta")
VESK_TESTING_FUNCTION(average_path_length, "m")
VESK_TESTING_FUNCTION(depth_limit, "t")
