// Hooks for the tests of the Xi extraction: extract_xi on a record made
// from arrays, so that any reachability plot can be tried.
#include <Python.h>

#include <cstdint>
#include <vector>

#include "binding/args.hpp"
#include "binding/numpy.hpp"
#include "cluster/optics_xi.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::py::Args;

template <class T, class U>
std::vector<T> vector_argument(const Args& a, size_t i) {
    const auto view = a.convert(i, [](PyObject* o) { return vesk::py::borrow_array<U>(o, 1); });
    std::vector<T> values(view.length());
    for (size_t j = 0; j < values.size(); ++j) values[j] = static_cast<T>(view.view(0, j));
    return values;
}

template <class T>
PyObject* xi_labels(const Args& a) {
    vesk::OpticsResult<T> record;
    record.ordering = vector_argument<uint64_t, int64_t>(a, 0);
    record.reachability = vector_argument<T, double>(a, 1);
    record.predecessor = vector_argument<int64_t, int64_t>(a, 2);
    std::vector<int64_t> labels =
        vesk::extract_xi(record, static_cast<T>(a.convert(3, vesk::py::to_f64)), a.convert(4, vesk::py::to_u64));
    const auto n = static_cast<intptr_t>(labels.size());
    return vesk::py::to_numpy(std::move(labels), {n});
}

// optics_xi_labels(ordering, reachability, predecessor, xi, min_points,
// single): extract_xi over a record with these vectors (int64, float64
// rounded to float32 when `single`, int64 with -1 for none).
PyObject* optics_xi_labels(const Args& a) {
    return a.convert(5, vesk::py::to_bool) ? xi_labels<float>(a) : xi_labels<double>(a);
}

}  // namespace

VESK_TESTING_FUNCTION(optics_xi_labels, "ordering, reachability, predecessor, xi, min_points, single")
