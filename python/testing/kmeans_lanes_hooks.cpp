// kmeans_lanes(level): runs this module's k-means vector kernels on
// "generic" (16-byte registers), "avx2" or "avx512" from now on, at most
// the processor's widest, at every shape, or on "auto" (the widest, the
// width of the packed centres chosen by their shape, as _vesk does), and
// returns the level in force before; "generic" also turns off the wide
// forms of the eight-lane sums (use_wide_lanes). The level actually taken
// is what kmeans_lanes returns when called again.
//
// kmeans_run(name, data, init, max_iter, tol, alpha=None): the result tuple
// of the k-means function `name` ("lloyd", "hamerly", "spherical_elkan",
// "spherical_elkan_sparse", ...) run by this module from the fixed centres
// `init`, so that the tests compare every level with _vesk's own.
#include <Python.h>

#include <string>
#include <utility>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/interruptible.hpp"
#include "binding/numpy.hpp"
#include "cluster/kmeans/bounded.hpp"
#include "cluster/kmeans/lanes.hpp"
#include "cluster/kmeans/lloyd.hpp"
#include "cluster/kmeans/lloyd_variants.hpp"
#include "cluster/kmeans/spherical/forms.hpp"
#include "kmeans.hpp"
#include "math/unroll.hpp"
#include "sparse.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::centre_blocks::Lanes;
using vesk::py::Args;

const char* lanes_name(Lanes l) {
    return l == Lanes::avx512 ? "avx512" : l == Lanes::avx2 ? "avx2" : "generic";
}

PyObject* kmeans_lanes(const Args& a) {
    const std::string level = a.convert(0, vesk::py::to_str);
    Lanes wanted = Lanes::avx512;
    if (level == "generic") wanted = Lanes::generic;
    else if (level == "avx2") wanted = Lanes::avx2;
    else if (level != "avx512" && level != "auto") vesk::py::throw_value_error("unknown level " + level);
    const bool was_forced = vesk::centre_blocks::lanes_forced();
    const Lanes before = vesk::centre_blocks::lanes();
    if (level == "auto") vesk::centre_blocks::use_chosen_lanes();
    else vesk::centre_blocks::use_lanes(wanted);
    vesk::math::use_wide_lanes(wanted != Lanes::generic);
    return vesk::py::check_new(PyUnicode_FromString(was_forced ? lanes_name(before) : "auto"));
}

template <class T>
using Dense = vesk::KMeansResult<T> (*)(vesk::KMeansJob<T>);

template <class T>
Dense<T> dense_named(const std::string& name) {
    if (name == "lloyd") return &vesk::run_lloyd<T>;
    if (name == "lloyd_naive") return &vesk::run_lloyd_naive<T>;
    if (name == "macqueen") return &vesk::run_macqueen<T>;
    if (name == "elkan") return &vesk::run_elkan<T>;
    if (name == "simp_elkan") return &vesk::run_simp_elkan<T>;
    if (name == "hamerly") return &vesk::run_hamerly<T>;
    if (name == "simp_hamerly") return &vesk::run_simp_hamerly<T>;
    if (name == "exponion") return &vesk::run_exponion<T>;
    if (name == "shallot") return &vesk::run_shallot<T>;
    return nullptr;
}

bool spherical_named(std::string name, vesk::spherical::Form& form, bool& sparse) {
    using vesk::spherical::Form;
    const std::string prefix = "spherical_", suffix = "_sparse";
    if (name.rfind(prefix, 0) != 0) return false;
    name = name.substr(prefix.size());
    sparse = name.size() > suffix.size() && name.ends_with(suffix);
    if (sparse) name.resize(name.size() - suffix.size());
    if (name == "lloyd") form = Form::lloyd;
    else if (name == "elkan") form = Form::elkan;
    else if (name == "simp_elkan") form = Form::simp_elkan;
    else if (name == "hamerly") form = Form::hamerly;
    else if (name == "simp_hamerly") form = Form::simp_hamerly;
    else return false;
    return true;
}

template <class T>
PyObject* run_named(const Args& a) {
    const std::string name = a.convert(0, vesk::py::to_str);
    const auto init = vesk::py::borrow_array<T>(a[2], 2);
    vesk::KMeansParams params;
    params.k = init.view.rows;
    params.max_iter = a.convert(3, vesk::py::to_u64);
    params.tol = a.convert(4, vesk::py::to_f64);
    const auto fixed = [&] { return vesk::InitMethod<T>{vesk::init_kind::Fixed<T>{vesk::to_matrix(init.view)}}; };

    vesk::spherical::Form form;
    bool sparse = false;
    if (spherical_named(name, form, sparse)) {
        vesk::InitMethod<T> method = fixed();
        if (sparse) {
            const vesk::py::ExtractedCsr<T> data = vesk::py::extract_csr_matrix<T>(a[1]);
            return vesk::py::result_to_python(vesk::py::run_interruptible([&] {
                return vesk::spherical::run_spherical<T>(form, method, data.matrix, params.k, params.max_iter,
                                                         static_cast<T>(params.tol));
            }));
        }
        const auto data = vesk::py::borrow_array<T>(a[1], 2);
        vesk::Matrix<T> storage;
        const vesk::MatrixView<T> view = data.aligned ? data.view : vesk::py::row_major(data, storage);
        return vesk::py::result_to_python(vesk::py::run_interruptible([&] {
            return vesk::spherical::run_spherical<T>(form, method, view, params.k, params.max_iter,
                                                     static_cast<T>(params.tol));
        }));
    }

    const auto data = vesk::py::borrow_array<T>(a[1], 2);
    vesk::Matrix<T> storage;
    const vesk::MatrixView<T> view = data.aligned ? data.view : vesk::py::row_major(data, storage);
    vesk::KMeansJob<T> job{fixed(), view, &params, params.k, static_cast<T>(params.tol)};
    if (name == "tkmeans") {
        const float alpha = static_cast<float>(a.convert(5, vesk::py::to_f64));
        return vesk::py::result_to_python(
            vesk::py::run_interruptible([&] { return vesk::run_tkmeans<T>(std::move(job), alpha); }));
    }
    const Dense<T> run = dense_named<T>(name);
    if (!run) vesk::py::throw_value_error("unknown k-means function " + name);
    return vesk::py::result_to_python(vesk::py::run_interruptible([&] { return run(std::move(job)); }));
}

PyObject* kmeans_run(const Args& a) {
    // The element type is the centres' (sparse data has no dtype of its own here).
    return vesk::testing::is_float32(a[2]) ? run_named<float>(a) : run_named<double>(a);
}

}  // namespace

VESK_TESTING_FUNCTION(kmeans_lanes, "level")
VESK_TESTING_FUNCTION(kmeans_run, "name, data, init, max_iter, tol, alpha=None")
