// Hooks for the tests of the k-means initialisation: the PCG32 draws, the
// seedings with their per-point bookkeeping, and the centre-matrix helpers.
#include <Python.h>

#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "cluster/kmeans/init/init_method.hpp"
#include "random/pcg32.hpp"
#include "cluster/kmeans/init/seeding.hpp"
#include "cluster/kmeans/util.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::py::Args;
using vesk::py::check_new;
using vesk::py::Ref;

// pcg32_state(seed): (state, increment) of the generator the seed expands into.
PyObject* pcg32_state(const Args& a) {
    const vesk::Pcg32 g = vesk::Pcg32::from_seed(a.convert(0, vesk::py::to_u64));
    return check_new(Py_BuildValue("(KK)", static_cast<unsigned long long>(g.state),
                                   static_cast<unsigned long long>(g.increment)));
}

// pcg32_draws(seed, kind, count, bound=None): `count` draws of one kind from
// the seeded generator: "u32" outputs, "index" (uniform_index below bound),
// "f32" / "f64" (unit_float), or "distinct" (one sample_distinct_indices of
// `count` out of `bound`). Returns (draws, state after them).
PyObject* pcg32_draws(const Args& a) {
    vesk::Pcg32 g = vesk::Pcg32::from_seed(a.convert(0, vesk::py::to_u64));
    const std::string kind = a.convert(1, vesk::py::to_str);
    const uint64_t count = a.convert(2, vesk::py::to_u64);
    const uint64_t bound = a.given(3) ? a.convert(3, vesk::py::to_u64) : 0;
    Ref draws;
    if (kind == "f32" || kind == "f64") {
        draws = Ref(check_new(PyList_New(static_cast<Py_ssize_t>(count))));
        for (uint64_t i = 0; i < count; ++i) {
            const double v = kind == "f32" ? vesk::unit_float<float>(g) : vesk::unit_float<double>(g);
            PyList_SET_ITEM(draws.get(), static_cast<Py_ssize_t>(i), check_new(PyFloat_FromDouble(v)));
        }
    } else {
        std::vector<uint64_t> values;
        if (kind == "u32") {
            for (uint64_t i = 0; i < count; ++i) values.push_back(g.next_u32());
        } else if (kind == "index") {
            for (uint64_t i = 0; i < count; ++i) values.push_back(vesk::uniform_index(g, bound));
        } else if (kind == "distinct") {
            for (size_t v : vesk::sample_distinct_indices(g, bound, count)) values.push_back(v);
        } else {
            vesk::py::throw_value_error("unknown draw kind");
        }
        draws = Ref(vesk::testing::int_list(values));
    }
    return check_new(Py_BuildValue("(OK)", draws.get(), static_cast<unsigned long long>(g.state)));
}

// seeding(data, k, method, seed, form): the initial centres of `method`
// ("random", "first", "kmeans++", "kgeometric++" or a (k, d) array of fixed
// centres) over float64 data, through one of the forms "centres",
// "assignment" or "two_nearest". Returns (centres, labels, distances,
// second labels, second distances); the per-point state starts as the
// callers set it (+inf, label 0) and is None where the form keeps none.
PyObject* seeding(const Args& a) {
    const auto data = a.convert(0, [](PyObject* o) { return vesk::py::borrow_array<double>(o, 2); });
    const uint64_t k = a.convert(1, vesk::py::to_u64);
    const uint64_t seed = a.convert(3, vesk::py::to_u64);
    const std::string form = a.convert(4, vesk::py::to_str);
    vesk::InitMethod<double> method;
    if (PyUnicode_Check(a[2])) {
        method = vesk::parse_init_method<double>(a.convert(2, vesk::py::to_str), seed);
    } else {
        const auto fixed = vesk::py::borrow_array<double>(a[2], 2);
        method = vesk::init_kind::Fixed<double>{vesk::to_matrix(fixed.view)};
    }
    const size_t n = data.view.rows;
    vesk::Matrix<double> centres(k, data.view.cols);
    std::vector<double> first(n, std::numeric_limits<double>::infinity());
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::pair<double, double>> pairs(n, {inf, inf});
    std::vector<uint64_t> labels(n, 0), second_labels(n, 0);
    if (form == "centres") {
        vesk::init_centers(method, data.view, centres, k);
    } else if (form == "assignment") {
        vesk::init_centers_with_assignment(method, data.view, centres, k, std::span<double>(first),
                                           std::span<uint64_t>(labels));
    } else if (form == "two_nearest") {
        vesk::init_centers_with_two_nearest(method, data.view, centres, k, std::span<std::pair<double, double>>(pairs),
                                            std::span<uint64_t>(labels), std::span<uint64_t>(second_labels));
        for (size_t i = 0; i < n; ++i) first[i] = pairs[i].first;
    } else {
        vesk::py::throw_value_error("unknown seeding form");
    }
    const auto rows = static_cast<intptr_t>(k), cols = static_cast<intptr_t>(data.view.cols);
    Ref centres_array(vesk::py::to_numpy(std::move(centres.values), {rows, cols}));
    if (form == "centres")
        return check_new(Py_BuildValue("(OOOOO)", centres_array.get(), Py_None, Py_None, Py_None, Py_None));
    std::vector<double> second(n);
    for (size_t i = 0; i < n; ++i) second[i] = pairs[i].second;
    const auto len = static_cast<intptr_t>(n);
    Ref label_array(vesk::py::to_numpy(std::move(labels), {len}));
    Ref first_array(vesk::py::to_numpy(std::move(first), {len}));
    if (form == "assignment")
        return check_new(Py_BuildValue("(OOOOO)", centres_array.get(), label_array.get(), first_array.get(), Py_None,
                                       Py_None));
    Ref second_label_array(vesk::py::to_numpy(std::move(second_labels), {len}));
    Ref second_array(vesk::py::to_numpy(std::move(second), {len}));
    return check_new(Py_BuildValue("(OOOOO)", centres_array.get(), label_array.get(), first_array.get(),
                                   second_label_array.get(), second_array.get()));
}

// centre_helpers(a, b): (frobenius_norm(a), frobenius_distance(a, b)) of
// two float64 matrices.
PyObject* centre_helpers(const Args& a) {
    const auto x = a.convert(0, [](PyObject* o) { return vesk::py::borrow_array<double>(o, 2); });
    const auto y = a.convert(1, [](PyObject* o) { return vesk::py::borrow_array<double>(o, 2); });
    const vesk::Matrix<double> mx = vesk::to_matrix(x.view), my = vesk::to_matrix(y.view);
    return check_new(Py_BuildValue("(dd)", vesk::frobenius_norm(mx), vesk::frobenius_distance(mx, my)));
}

// center_pair_index(a, b).
PyObject* center_pair_index(const Args& a) {
    return check_new(PyLong_FromUnsignedLongLong(
        vesk::center_pair_index(a.convert(0, vesk::py::to_u64), a.convert(1, vesk::py::to_u64))));
}

}  // namespace

VESK_TESTING_FUNCTION(pcg32_state, "seed")
VESK_TESTING_FUNCTION(pcg32_draws, "seed, kind, count, bound=None")
VESK_TESTING_FUNCTION(seeding, "data, k, method, seed, form")
VESK_TESTING_FUNCTION(centre_helpers, "a, b")
VESK_TESTING_FUNCTION(center_pair_index, "a, b")
