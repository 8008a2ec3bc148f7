// Hook for the tests of the set-linkage criteria: the stored value of two
// member lists and the merge (merged state and prototype) under one
// linkage, on data rows with a distance or on precomputed distances.
#include <Python.h>

#include <cstdint>
#include <vector>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/ref.hpp"
#include "cluster/hierarchical/set/set_access.hpp"
#include "cluster/hierarchical/set/set_linkage.hpp"
#include "hierarchical_entry.hpp"
#include "testing/hooks.hpp"

namespace {

namespace h = vesk::hierarchical;
using vesk::py::Args;
using vesk::py::check_new;
using vesk::py::Ref;

std::vector<uint32_t> point_list(PyObject* list) {
    return vesk::testing::sequence_values<uint32_t>(list, vesk::py::to_u64);
}

// (value, point) of a cluster.
h::SetState<double> state_argument(PyObject* pair) {
    Ref v(vesk::py::check(PySequence_GetItem(pair, 0))), p(vesk::py::check(PySequence_GetItem(pair, 1)));
    return {vesk::py::to_f64(v.get()), static_cast<uint32_t>(vesk::py::to_u64(p.get()))};
}

}  // namespace

// (value, merged state value, merged state point, prototype or None).
PyObject* set_linkage_criterion(const Args& a) {
    const std::string distance = a.convert(1, vesk::py::to_str);
    const std::string linkage = a.convert(2, vesk::py::to_str);
    const std::vector<uint32_t> members_a = point_list(a[3]), members_b = point_list(a[4]);
    const h::SetState<double> sa = state_argument(a[5]), sb = state_argument(a[6]);
    vesk::py::PreparedInput<double> prepared;
    prepared.prepare(a[0], distance, a[1]);
    const h::SetLinkage l = h::dispatch_set_linkage(linkage);
    return h::with_set_access(prepared.finish(), [&](const auto& d) -> PyObject* {
        const double value = h::set_value<double>(l, d, members_a, members_b, sa, sb);
        const h::SetMerge<double> m = h::set_merge<double>(l, d, members_a, members_b, sa, sb);
        Ref prototype(m.prototype == h::no_prototype ? Py_NewRef(Py_None)
                                                     : check_new(PyLong_FromUnsignedLongLong(m.prototype)));
        return check_new(Py_BuildValue("(ddkO)", value, m.state.value, (unsigned long)m.state.point, prototype.get()));
    });
}

VESK_TESTING_FUNCTION(set_linkage_criterion, "data, distance, linkage, a, b, state_a, state_b")
