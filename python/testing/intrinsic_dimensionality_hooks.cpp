// Hooks for the tests of the distance-list ID estimators and the SOS
// affinity calibration, which _vesk reaches only through its detectors.
#include <Python.h>

#include <span>
#include <string>
#include <vector>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "intrinsicdimensionality/distance_list.hpp"
#include "intrinsicdimensionality/sos.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::py::Args;
using vesk::py::check_new;
namespace id = vesk::intrinsic_dimensionality;

// Copies the 1-D array into an owned contiguous vector, reading each element through the view so
// strided input works, then picks the estimator by name; an unknown name reaches throw_value_error
// only after the copy.
template <class T>
double list_estimate(const std::string& name, PyObject* array) {
    const vesk::py::ArrayView<T> v = vesk::py::borrow_array<T>(array, 1);
    std::vector<T> values(v.length());
    for (size_t i = 0; i < values.size(); ++i) values[i] = v.view(0, i);
    const std::span<const T> L(values);
    if (name == "hill") return id::hill_estimate(L);
    if (name == "agg_hill") return id::agg_hill_estimate(L);
    if (name == "mom") return id::mom_estimate(L);
    if (name == "lmoments") return id::lmoments_estimate(L);
    if (name == "pwm") return id::pwm_estimate(L);
    if (name == "pwm2") return id::pwm2_estimate(L);
    if (name == "rv") return id::rv_estimate(L);
    if (name == "zipf") return id::zipf_estimate(L);
    if (name == "ged") return id::ged_estimate(L);
    vesk::py::throw_value_error("no distance-list estimator " + name);
}

// distance_list_estimate(name, distances): the estimate from the sorted
// distances L (the point itself first), float32 or float64.
PyObject* distance_list_estimate(const Args& a) {
    const std::string name = a.convert(0, vesk::py::to_str);
    // Probe for the element type: borrowing as one-dimensional float32 succeeds only for such
    // arrays, so a PyError sends any other input down the float64 path, whose own borrow then
    // reports an array it cannot take.
    bool is_float32 = true;
    try {
        vesk::py::borrow_array<float>(a[1], 1);
    } catch (const vesk::py::PyError&) {
        is_float32 = false;
    }
    // A distances array of 4 float32 values with name "hill" runs list_estimate<float>; the result
    // is widened to double either way.
    const double v = is_float32 ? list_estimate<float>(name, a[1]) : list_estimate<double>(name, a[1]);
    return check_new(PyFloat_FromDouble(v));
}

// sos_affinities(distances, perplexity): the calibrated affinities.
PyObject* sos_affinities(const Args& a) {
    // Only float64 distances are accepted here; there is no float32 path as in
    // distance_list_estimate.
    const vesk::py::ArrayView<double> v = vesk::py::borrow_array<double>(a[0], 1);
    std::vector<double> d(v.length());
    for (size_t i = 0; i < d.size(); ++i) d[i] = v.view(0, i);
    std::vector<double> p = id::sos_affinities(d, a.convert(1, vesk::py::to_f64));
    // The output length is taken from the returned vector, not from the input.
    const intptr_t m = static_cast<intptr_t>(p.size());
    return vesk::py::to_numpy(std::move(p), {m});
}

}  // namespace

// Registration order does not matter: the module adds its functions in name order.
VESK_TESTING_FUNCTION(distance_list_estimate, "name, distances")
VESK_TESTING_FUNCTION(sos_affinities, "distances, perplexity")
