// Hooks for the tests and benchmark of the bound-accelerated k-means: a run
// of any variant with its per-point bounds recorded after the first
// assignment and after every pass, the number of point-to-centre distances
// it computed, a chosen point count below which Exponion and Shallot pass
// their points serially, and fixed choices of how the steps measure.
#include <Python.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/interruptible.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "cluster/kmeans/bounded.hpp"
#include "kmeans.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::py::Args;
using vesk::py::check_new;
using vesk::py::Ref;

vesk::BoundedVariant variant_named(const std::string& name) {
    using V = vesk::BoundedVariant;
    if (name == "elkan") return V::elkan;
    if (name == "simp_elkan") return V::simp_elkan;
    if (name == "hamerly") return V::hamerly;
    if (name == "simp_hamerly") return V::simp_hamerly;
    if (name == "exponion") return V::exponion;
    if (name == "shallot") return V::shallot;
    vesk::py::throw_value_error("unknown bound-accelerated variant");
}

template <class T>
struct Recorded {
    std::vector<T> centers;
    size_t k, d;
    std::vector<uint64_t> labels;
    std::vector<T> bounds;
    size_t width;
    std::vector<uint64_t> second_labels;
    bool has_second;
};

template <class T>
PyObject* trace(const Args& a, const vesk::py::ArrayView<T>& data) {
    const vesk::BoundedVariant variant = variant_named(a.convert(0, vesk::py::to_str));
    const uint64_t k = a.convert(3, vesk::py::to_u64);
    const uint64_t max_iter = a.convert(4, vesk::py::to_u64);
    const double tol = a.given(5) ? a.convert(5, vesk::py::to_f64) : 0.0;
    const bool record = a.given(6) && a.convert(6, vesk::py::to_bool);
    vesk::BoundedOptions<T> options;
    if (a.given(7)) options.serial_below = a.convert(7, vesk::py::to_u64);
    const std::optional<uint64_t> seed =
        a.given(8) ? std::optional<uint64_t>(a.convert(8, vesk::py::to_u64)) : std::nullopt;
    if (a.given(9)) options.search_first = a.convert(9, vesk::py::to_bool);
    if (a.given(10)) options.lane_scans = a.convert(10, vesk::py::to_bool);
    if (a.given(11)) options.balance = a.convert(11, vesk::py::to_bool);

    vesk::Matrix<T> storage;
    const vesk::MatrixView<T> view = data.aligned ? data.view : vesk::py::row_major(data, storage);
    vesk::KMeansParams params;
    params.max_iter = max_iter;
    vesk::KMeansJob<T> job{vesk::py::resolve_init<T>(a[2], k, view.cols, seed), view, &params, k,
                           static_cast<T>(tol)};
    std::vector<Recorded<T>> snapshots;
    if (record)
        options.observe = [&](const vesk::BoundsSnapshot<T>& s) {
            snapshots.push_back({s.centers.values, s.centers.rows, s.centers.cols,
                                 std::vector<uint64_t>(s.labels.begin(), s.labels.end()),
                                 std::vector<T>(s.bounds.begin(), s.bounds.end()), s.width,
                                 std::vector<uint64_t>(s.second_labels.begin(), s.second_labels.end()),
                                 !s.second_labels.empty() || variant == vesk::BoundedVariant::shallot});
        };
    vesk::BoundedStats stats;
    options.stats = &stats;
    auto result = vesk::py::run_interruptible(
        [&] { return vesk::run_bounded_kmeans<T>(variant, std::move(job), options); });

    Ref list(check_new(PyList_New(0)));
    for (Recorded<T>& s : snapshots) {
        const auto n = static_cast<intptr_t>(s.labels.size());
        Ref c(vesk::py::to_numpy(std::move(s.centers), {static_cast<intptr_t>(s.k), static_cast<intptr_t>(s.d)}));
        Ref l(vesk::py::to_numpy(std::move(s.labels), {n}));
        Ref b(vesk::py::to_numpy(std::move(s.bounds), {n, static_cast<intptr_t>(s.width)}));
        Ref second(s.has_second ? vesk::py::to_numpy(std::move(s.second_labels), {n}) : Py_NewRef(Py_None));
        Ref item(check_new(Py_BuildValue("(OOOO)", c.get(), l.get(), b.get(), second.get())));
        if (PyList_Append(list.get(), item.get()) < 0) throw vesk::py::PyError::fetch();
    }
    Ref tuple(vesk::py::result_to_python(std::move(result)));
    return check_new(Py_BuildValue("(OKO)", tuple.get(), static_cast<unsigned long long>(stats.distances),
                                   list.get()));
}

// bounded_kmeans_trace(variant, data, init, k, max_iter, tol=None,
// record=None, serial_below=None, seed=None, search_first=None,
// lane_scans=None, balance=None): ((centres, labels, n_iter, None, None),
// distances computed after the first assignment, snapshots), each snapshot
// (centres, labels, bounds (n, width), second labels or None) when `record`
// is true, else none. search_first, lane_scans and balance fix those
// choices of the passes in place of the run's own.
PyObject* bounded_kmeans_trace(const Args& a) {
    std::optional<vesk::py::ArrayView<double>> wide;
    try {
        wide = vesk::py::borrow_array<double>(a[1], 2);
    } catch (const vesk::py::PyError&) {  // not float64: float32 or the float32 conversion's error
    }
    if (wide) return trace<double>(a, *wide);
    return trace<float>(a, a.convert(1, [](PyObject* o) { return vesk::py::borrow_array<float>(o, 2); }));
}

}  // namespace

VESK_TESTING_FUNCTION(bounded_kmeans_trace, "variant, data, init, k, max_iter, tol=None, record=None, serial_below=None, seed=None, search_first=None, lane_scans=None, balance=None")
