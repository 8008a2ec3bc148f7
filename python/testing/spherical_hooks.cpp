// Hooks for the tests of spherical k-means: a run of one bound form that
// checks, after the first assignment and after every loosening, that each
// stored bound holds against the similarities it bounds.
#include <Python.h>

#include <string>
#include <utility>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "cluster/kmeans/spherical/forms.hpp"
#include "cluster/kmeans/spherical/bounds.hpp"
#include "cluster/kmeans/spherical/pass.hpp"
#include "kmeans.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::testing::is_float32;

using vesk::py::Args;

vesk::spherical::Form form_named(const std::string& name) {
    using vesk::spherical::Form;
    if (name == "elkan") return Form::elkan;
    if (name == "simp_elkan") return Form::simp_elkan;
    if (name == "hamerly") return Form::hamerly;
    if (name == "simp_hamerly") return Form::simp_hamerly;
    if (name == "lloyd") return Form::lloyd;
    vesk::py::throw_value_error("unknown form " + name);
}

template <class T>
PyObject* checked_run(const Args& a) {
    const auto form = form_named(a.convert(0, vesk::py::to_str));
    const auto data = vesk::py::borrow_array<T>(a[1], 2);
    const auto init = vesk::py::borrow_array<T>(a[2], 2);
    const uint64_t max_iter = a.convert(3, vesk::py::to_u64);
    vesk::InitMethod<T> method = vesk::init_kind::Fixed<T>{vesk::to_matrix(init.view)};
    struct Verify {
        Verify() { vesk::spherical::verify_bounds() = true; }
        ~Verify() { vesk::spherical::verify_bounds() = false; }
    } verify;
    return vesk::py::result_to_python(
        vesk::spherical::run_spherical<T>(form, method, data.view, init.view.rows, max_iter, T(0)));
}

// spherical_checked(form, data, init, max_iter): the result tuple of the
// form run from the fixed centres `init` with tol 0, every bound checked
// (a bound that does not hold is an internal fault).
PyObject* spherical_checked(const Args& a) {
    return is_float32(a[1]) ? checked_run<float>(a) : checked_run<double>(a);
}

}  // namespace

VESK_TESTING_FUNCTION(spherical_checked, "form, data, init, max_iter")

namespace {

// loosened_bound(kind, bound, turn): a bound loosened after a turn of
// cosine `turn`: "lower" (own centre), "upper" (another centre, Elkan) or
// "other_upper" (every other centre, Hamerly; `turn` the largest other
// turn), in float64.
PyObject* loosened_bound(const Args& a) {
    const std::string kind = a.convert(0, vesk::py::to_str);
    const double bound = a.convert(1, vesk::py::to_f64), turn = a.convert(2, vesk::py::to_f64);
    double out = 0;
    if (kind == "lower") out = vesk::spherical::loosen_lower(vesk::spherical::cap_at_one(bound), turn);
    else if (kind == "upper") out = vesk::spherical::loosen_upper(vesk::spherical::cap_at_one(bound), turn);
    else if (kind == "other_upper") out = vesk::spherical::loosen_other_upper(bound, turn, 1.0 - turn * turn);
    else vesk::py::throw_value_error("unknown bound " + kind);
    return vesk::py::check_new(PyFloat_FromDouble(out));
}

}  // namespace

VESK_TESTING_FUNCTION(loosened_bound, "kind, bound, turn")
