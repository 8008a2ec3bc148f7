// Hooks for the tests of the hierarchical building blocks: merge-history
// routines, the pointer replay, union-find, the Anderberg row minima, the
// component filter, and the bodies of the hierarchical families that have
// no algorithm yet, run with a stub (SLINK) in place of the algorithm.
// Histories come and go as lists of (idx1, idx2, distance, size[, prototype]).
#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/functions.hpp"
#include "binding/ref.hpp"
#include "cluster/hierarchical/anderberg_matrix.hpp"
#include "cluster/hierarchical/component_filter.hpp"
#include "cluster/hierarchical/extraction/by_number_of_clusters.hpp"
#include "cluster/hierarchical/pointer.hpp"
#include "cluster/hierarchical/slink.hpp"
#include "cluster/hierarchical/union_find.hpp"
#include "hierarchical_entry.hpp"
#include "testing/hooks.hpp"

namespace {

namespace h = vesk::hierarchical;
using vesk::py::Args;
using vesk::py::check_new;
using vesk::py::Ref;

// Converts each item of any sequence with `convert`, in order; an empty sequence gives an empty
// vector, and an object that is not a sequence fails in PySequence_Fast with "expected a
// sequence", raised through check.
template <class V, class Convert>
std::vector<V> numbers(PyObject* list, Convert convert) {
    // PySequence_Fast yields a list or tuple whose items can be read by index without taking a
    // reference each; the Ref releases it when the function leaves, on success or on a throw.
    Ref seq(vesk::py::check(PySequence_Fast(list, "expected a sequence")));
    std::vector<V> out;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i)
        out.push_back(convert(PySequence_Fast_GET_ITEM(seq.get(), i)));
    return out;
}
std::vector<uint64_t> u64s(PyObject* list) { return numbers<uint64_t>(list, vesk::py::to_u64); }
std::vector<double> f64s(PyObject* list) { return numbers<double>(list, vesk::py::to_f64); }

// The list is created at full length and each slot filled once; PyList_SET_ITEM takes over the new
// integer's reference, so no Ref is needed per item, and release hands the owned list to the
// caller.
PyObject* u64_list(const std::vector<uint64_t>& values) {
    Ref list(check_new(PyList_New(static_cast<Py_ssize_t>(values.size()))));
    for (size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), check_new(PyLong_FromUnsignedLongLong(values[i])));
    return list.release();
}

// A float64 history from rows (a, b, distance, size[, prototype]).
h::MergeHistory<double> history_argument(PyObject* rows, uint64_t n) {
    // The history starts with no reserved rows, and push_row grows it one row at a time; `n` is
    // set apart from the rows.
    h::MergeHistory<double> hist = h::merge_history_with_capacity<double>(0);
    hist.n = n;
    Ref seq(vesk::py::check(PySequence_Fast(rows, "expected a sequence")));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject* row = PySequence_Fast_GET_ITEM(seq.get(), i);
        const Py_ssize_t len = PySequence_Size(row);
        Ref a(PySequence_GetItem(row, 0)), b(PySequence_GetItem(row, 1)), d(PySequence_GetItem(row, 2)),
            s(PySequence_GetItem(row, 3));
        // A missing fifth item and a fifth item of None both leave no_prototype, so (0, 1, 0.5, 2)
        // and (0, 1, 0.5, 2, None) give the same row.
        uint64_t prototype = h::no_prototype;
        if (len > 4) {
            Ref p(PySequence_GetItem(row, 4));
            if (p.get() != Py_None) prototype = vesk::py::to_u64(p.get());
        }
        h::push_row(hist, h::MergeRow<double>{vesk::py::to_u64(a.get()), vesk::py::to_u64(b.get()),
                                              vesk::py::to_f64(d.get()), vesk::py::to_u64(s.get()), prototype});
    }
    return hist;
}

// Whether rows have five items or four is decided by hist.prototype for the whole history, not per
// row; distances go out as Python floats whatever T is.
template <class T>
PyObject* history_rows(const h::MergeHistory<T>& hist) {
    Ref list(check_new(PyList_New(0)));
    for (size_t r = 0; r < hist.rows(); ++r) {
        const auto row = *h::get_row(hist, r);
        Ref item;
        if (hist.prototype) {
            // Inside a prototype history, a row holding no_prototype comes back as None, the same
            // spelling history_argument accepts.
            Ref p(row.prototype == h::no_prototype ? Py_NewRef(Py_None)
                                                   : check_new(PyLong_FromUnsignedLongLong(row.prototype)));
            item = Ref(check_new(Py_BuildValue("(KKdKO)", (unsigned long long)row.idx1, (unsigned long long)row.idx2,
                                               static_cast<double>(row.distance), (unsigned long long)row.size, p.get())));
        } else {
            item = Ref(check_new(Py_BuildValue("(KKdK)", (unsigned long long)row.idx1, (unsigned long long)row.idx2,
                                               static_cast<double>(row.distance), (unsigned long long)row.size)));
        }
        if (PyList_Append(list.get(), item.get()) < 0) throw vesk::py::PyError::fetch();
    }
    return list.release();
}

// record_merges(n, merges): record_merge of each (a, b, distance[, prototype])
// on an empty history; returns (returned ids, rows).
PyObject* record_merges(const Args& a) {
    const uint64_t n = a.convert(0, vesk::py::to_u64);
    // n points merge at most n − 1 times, hence the capacity; n = 0 is tested first because n − 1
    // on an unsigned zero would wrap to the largest value.
    h::MergeHistory<double> hist = h::merge_history_with_capacity<double>(n > 0 ? n - 1 : 0);
    hist.n = n;
    std::vector<uint64_t> ids;
    Ref seq(vesk::py::check(PySequence_Fast(a[1], "expected a sequence")));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject* m = PySequence_Fast_GET_ITEM(seq.get(), i);
        Ref x(PySequence_GetItem(m, 0)), y(PySequence_GetItem(m, 1)), d(PySequence_GetItem(m, 2));
        uint64_t prototype = h::no_prototype;
        if (PySequence_Size(m) > 3) {
            Ref p(PySequence_GetItem(m, 3));
            if (p.get() != Py_None) prototype = vesk::py::to_u64(p.get());
        }
        // record_merge takes the prototype before the distance, the reverse of the tuple's order;
        // both ids are cut to 32 bits before the call.
        ids.push_back(h::record_merge(hist, static_cast<uint32_t>(vesk::py::to_u64(x.get())),
                                      static_cast<uint32_t>(vesk::py::to_u64(y.get())), prototype,
                                      vesk::py::to_f64(d.get())));
    }
    Ref id_list(u64_list(ids));
    Ref rows(history_rows(hist));
    // The ids come first in the result, in merge order, then the rows as history_rows prints them.
    return check_new(PyTuple_Pack(2, id_list.get(), rows.get()));
}

// reorder_by_distance(rows, n): (rows after, new positions or None).
PyObject* reorder_by_distance(const Args& a) {
    h::MergeHistory<double> hist = history_argument(a[0], a.convert(1, vesk::py::to_u64));
    // reorder_by_distance changes `hist` in place, so the rows are read only after it; positions
    // come back as None when it gives no value.
    const auto positions = h::reorder_by_distance(hist);
    Ref rows(history_rows(hist));
    Ref pos(positions ? u64_list(*positions) : Py_NewRef(Py_None));
    return check_new(PyTuple_Pack(2, rows.get(), pos.get()));
}

// labels_from_merges(rows, n, m)
PyObject* labels_from_merges(const Args& a) {
    // `n` is read once because both the parsed history and labels_from_merges need it; `m` is the
    // third argument.
    const uint64_t n = a.convert(1, vesk::py::to_u64);
    const h::MergeHistory<double> hist = history_argument(a[0], n);
    return u64_list(h::labels_from_merges(hist, n, a.convert(2, vesk::py::to_u64)));
}

// pointer_to_merge_history(pi, lambda, f32=False): the rows of the replay
// (heights rounded to float32 first when f32).
PyObject* pointer_to_merge_history(const Args& a) {
    // `f32` is false when the argument is left out; the heights are then kept as float64.
    const bool f32 = a.given(2) && a.convert(2, vesk::py::to_bool);
    const std::vector<uint64_t> pi = u64s(a[0]);
    const std::vector<double> lambda = f64s(a[1]);
    if (f32) {
        // Each height is narrowed from double to float before the replay, so the rows show the
        // float32 values widened back to Python floats.
        h::PointerRepresentation<float> p{pi, std::vector<float>(lambda.begin(), lambda.end())};
        return history_rows(h::pointer_to_merge_history(p));
    }
    return history_rows(h::pointer_to_merge_history(h::PointerRepresentation<double>{pi, lambda}));
}

// union_find_run(n, unions, width=64): the results of union_sets(a, b) for
// each pair, then (results, parent array).
PyObject* union_find_run(const Args& a) {
    const uint64_t n = a.convert(0, vesk::py::to_u64);
    // A width of 32 picks the 32-bit forest; any other value, 64 or not, picks UnionFind.
    const uint64_t width = a.given(2) ? a.convert(2, vesk::py::to_u64) : 64;
    Ref results(check_new(PyList_New(0)));
    std::vector<uint64_t> parent;
    // One generic lambda drives both forest types, so the same union sequence and result format
    // serve either width.
    auto run = [&](auto& forest) {
        Ref seq(vesk::py::check(PySequence_Fast(a[1], "expected a sequence")));
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
            PyObject* pair = PySequence_Fast_GET_ITEM(seq.get(), i);
            Ref x(PySequence_GetItem(pair, 0)), y(PySequence_GetItem(pair, 1));
            // union_sets reports whether the two sets were separate and the root after the call;
            // each pair becomes (merged, root).
            const auto [merged, root] = forest.union_sets(vesk::py::to_u64(x.get()), vesk::py::to_u64(y.get()));
            Ref item(check_new(Py_BuildValue("(OK)", merged ? Py_True : Py_False, (unsigned long long)root)));
            if (PyList_Append(results.get(), item.get()) < 0) throw vesk::py::PyError::fetch();
        }
        // The parent array is copied out, widened to 64 bits, while the forest is still alive: the
        // forest is local to the branch that built it.
        parent.assign(forest.parent.begin(), forest.parent.end());
    };
    if (width == 32) {
        h::UnionFind32 forest(n);
        run(forest);
    } else {
        h::UnionFind forest(n);
        run(forest);
    }
    Ref parents(u64_list(parent));
    return check_new(PyTuple_Pack(2, results.get(), parents.get()));
}

// anderberg_row_minima(values, n, merges): builds the Anderberg matrix over
// condensed working values, then for each (r, c, k, x) of `merges` stores x
// as x(c, k) and calls update_row_minimum; returns (changed flags, final
// [(value, partner)] per row, partner -1 for none). A merge given as
// (r, c) retires r first.
PyObject* anderberg_row_minima(const Args& a) {
    const uint64_t n = a.convert(1, vesk::py::to_u64);
    // The matrix is built from the flat working values and n before any operation; row minima are
    // read from its state after the last one.
    h::AnderbergMatrix<double> m(f64s(a[0]), n);
    Ref changed(check_new(PyList_New(0)));
    Ref seq(vesk::py::check(PySequence_Fast(a[2], "expected a sequence")));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject* op = PySequence_Fast_GET_ITEM(seq.get(), i);
        Ref r(PySequence_GetItem(op, 0)), c(PySequence_GetItem(op, 1));
        const size_t rs = vesk::py::to_u64(r.get()), cs = vesk::py::to_u64(c.get());
        // An operation of exactly two items is a merge of slots r and c, with no prototype and
        // distance 0, and adds no flag to `changed`.
        if (PySequence_Size(op) == 2) {
            m.merge_slots(rs, cs, h::no_prototype, 0.0);
            continue;
        }
        Ref k(PySequence_GetItem(op, 2)), x(PySequence_GetItem(op, 3));
        const size_t ks = vesk::py::to_u64(k.get());
        const double xv = vesk::py::to_f64(x.get());
        // The new value is stored before update_row_minimum, so the update sees x(c, k) already
        // holding xv.
        m.x(cs, ks) = xv;
        if (PyList_Append(changed.get(), m.update_row_minimum(rs, cs, ks, xv) ? Py_True : Py_False) < 0)
            throw vesk::py::PyError::fetch();
    }
    Ref minima(check_new(PyList_New(0)));
    for (const auto& rm : m.row_minima) {
        // The "L" format takes a long long, so a partner equal to no_partner is sent as −1 and any
        // other partner as its index.
        Ref item(check_new(Py_BuildValue("(dL)", rm.value, rm.partner == h::no_partner ? -1LL : (long long)rm.partner)));
        if (PyList_Append(minima.get(), item.get()) < 0) throw vesk::py::PyError::fetch();
    }
    // The result has a third element, the matrix's active_end after all operations.
    Ref end(check_new(PyLong_FromSize_t(m.active_end)));
    return check_new(PyTuple_Pack(3, changed.get(), minima.get(), end.get()));
}

// component_filter_run(parent, cache_size, queries): a forest with the given
// parent array and one node cache; each query is (query point, "point", p)
// or (query point, "node", [points]) or ("union", a, b). Returns the
// answers (None for unions), the cache and the parent array.
PyObject* component_filter_run(const Args& a) {
    h::UnionFind forest(0);
    // The forest is made empty and then given the caller's parent array; every size is set to 1
    // whatever tree that array already forms.
    forest.parent = u64s(a[0]);
    forest.size.assign(forest.parent.size(), 1);
    // One cache of cache_size entries, all node_cache_unknown at the start, is used by every query
    // in turn and returned at the end.
    std::vector<uint32_t> cache(a.convert(1, vesk::py::to_u64), h::node_cache_unknown);
    Ref answers(check_new(PyList_New(0)));
    Ref seq(vesk::py::check(PySequence_Fast(a[2], "expected a sequence")));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        PyObject* q = PySequence_Fast_GET_ITEM(seq.get(), i);
        Ref first(PySequence_GetItem(q, 0)), kind(PySequence_GetItem(q, 1)), arg(PySequence_GetItem(q, 2));
        PyObject* answer = Py_None;
        // A string in first place marks ("union", a, b): the second and third items then hold the
        // two points, not a kind and an argument.
        if (PyUnicode_Check(first.get())) {
            forest.union_sets(vesk::py::to_u64(kind.get()), vesk::py::to_u64(arg.get()));
        } else {
            // A filter is built for each query over the same forest and cache objects, with the
            // query point from the first item.
            h::ComponentFilter<h::UnionFind> filter(forest, cache, vesk::py::to_u64(first.get()));
            bool skip;
            // Any kind other than "point" is read as a node, whose third item must be a sequence
            // of points.
            if (vesk::py::to_str(kind.get()) == "point") {
                skip = filter.skip_point(vesk::py::to_u64(arg.get()));
            } else {
                const std::vector<uint64_t> wide = u64s(arg.get());
                // Node points are read as 64-bit values and then narrowed to 32 bits for
                // skip_node.
                const std::vector<uint32_t> points(wide.begin(), wide.end());
                skip = filter.skip_node(points);
            }
            answer = skip ? Py_True : Py_False;
        }
        if (PyList_Append(answers.get(), answer) < 0) throw vesk::py::PyError::fetch();
    }
    // The 32-bit cache is widened so u64_list can print it.
    std::vector<uint64_t> cache_wide(cache.begin(), cache.end());
    Ref c(u64_list(cache_wide)), p(u64_list(forest.parent));
    return check_new(PyTuple_Pack(3, answers.get(), c.get(), p.get()));
}

// index_for_tests(builder, data, distance=None, precompute=None): a
// SearchIndex of this module (the indexes of _vesk are of another class),
// made by the builder of that name ("build_vp_tree_f64", ...).
PyObject* index_for_tests(const Args& a) {
    const std::string record = a.convert(0, vesk::py::to_str);
    vesk::py::FunctionSlot* slot = vesk::py::find_slot(record);
    // A name with no registered slot, or one whose slot has no fast entry, raises ValueError
    // naming the builder.
    if (!slot || !slot->fast) vesk::py::throw_value_error("no builder " + record);
    // A builder whose name contains "vp_tree" or "cover_tree" takes a seed, so its arguments need
    // one more slot.
    const bool seeded = record.find("vp_tree") != std::string::npos || record.find("cover_tree") != std::string::npos;
    // Both argument specs are parsed once, on the first call, and reused afterwards.
    static const vesk::py::ArgumentSpec with_seed =
        vesk::py::ArgumentSpec::parse("builder()", "data, distance=None, seed=None, precompute=None");
    static const vesk::py::ArgumentSpec without_seed =
        vesk::py::ArgumentSpec::parse("builder()", "data, distance=None, precompute=None");
    PyObject* distance = a.given(2) ? a[2] : Py_None;
    PyObject* precompute = a.given(3) ? a[3] : Py_None;
    // The positional list mirrors the chosen spec: for "build_vp_tree_f64" it is (data, distance,
    // None, precompute), for a builder without a seed (data, distance, precompute); the seed is
    // always None and no keywords are passed.
    std::vector<PyObject*> args{a[1], distance};
    if (seeded) args.push_back(Py_None);
    args.push_back(precompute);
    const Args bound(seeded ? with_seed : without_seed, args.data(), static_cast<Py_ssize_t>(args.size()), nullptr);
    return slot->fast(bound);
}

// --- the bodies of families without an algorithm yet, with SLINK as stub ---

template <class T>
h::MergeHistory<T> stub_matrix(std::string_view, const h::MatrixInput<T>& input) {
    return h::slink(input);
}
template <class T>
h::MergeHistory<T> stub_geometric(std::string_view, const vesk::DataSource<T>& rows) {
    // Geometric input has no distance argument here, so the stub measures rows with the Euclidean
    // metric.
    return h::slink<T>(h::RawInput<T>{rows, &vesk::distance_metric<T>(vesk::Distance::euclidean)});
}
template <class T>
h::MergeHistory<T> stub_incremental(std::string_view linkage, const vesk::search::SearchIndex&,
                                    const vesk::DataSource<T>& rows) {
    return stub_geometric<T>(linkage, rows);
}
template <class T>
h::MergeHistory<T> stub_search(const vesk::search::SearchIndex&, const h::RawInput<T>& input, uint64_t) {
    // The index and the count argument are ignored; SLINK runs over the given raw input.
    return h::slink<T>(input);
}

using namespace vesk::py;
PyObject* set_linkage_stub_f32(const Args& a) {
    // set_linkage_names is passed as the third template argument, so the stub runs under that set
    // of linkage names.
    return linkage_matrix_entry<float, &stub_matrix<float>, set_linkage_names>(a);
}
PyObject* set_linkage_stub_f64(const Args& a) {
    return linkage_matrix_entry<double, &stub_matrix<double>, set_linkage_names>(a);
}
PyObject* geometric_stub_f32(const Args& a) { return geometric_entry<float, &stub_geometric<float>>(a); }
PyObject* geometric_stub_f64(const Args& a) { return geometric_entry<double, &stub_geometric<double>>(a); }
PyObject* incremental_stub_f32(const Args& a) { return incremental_entry<float, &stub_incremental<float>>(a); }
PyObject* incremental_stub_f64(const Args& a) { return incremental_entry<double, &stub_incremental<double>>(a); }
// The last template argument is true for the buffered form, whose spec below also takes `slack`,
// and false for the searchers form.
PyObject* buffered_stub_f32(const Args& a) { return search_single_link_entry<float, &stub_search<float>, true>(a); }
PyObject* buffered_stub_f64(const Args& a) { return search_single_link_entry<double, &stub_search<double>, true>(a); }
PyObject* searchers_stub_f32(const Args& a) { return search_single_link_entry<float, &stub_search<float>, false>(a); }
PyObject* searchers_stub_f64(const Args& a) { return search_single_link_entry<double, &stub_search<double>, false>(a); }

}  // namespace

// Each registration's string is the Python argument spec used to bind that hook's Args.
VESK_TESTING_FUNCTION(record_merges, "n, merges")
VESK_TESTING_FUNCTION(reorder_by_distance, "rows, n")
VESK_TESTING_FUNCTION(labels_from_merges, "rows, n, m")
VESK_TESTING_FUNCTION(pointer_to_merge_history, "pi, lam, f32=None")
VESK_TESTING_FUNCTION(union_find_run, "n, unions, width=None")
VESK_TESTING_FUNCTION(anderberg_row_minima, "values, n, ops")
VESK_TESTING_FUNCTION(component_filter_run, "parent, cache_size, queries")
VESK_TESTING_FUNCTION(index_for_tests, "builder, data, distance=None, precompute=None")
VESK_TESTING_FUNCTION(set_linkage_stub_f32, "data, linkage, distance")
VESK_TESTING_FUNCTION(set_linkage_stub_f64, "data, linkage, distance")
VESK_TESTING_FUNCTION(geometric_stub_f32, "data, linkage")
VESK_TESTING_FUNCTION(geometric_stub_f64, "data, linkage")
VESK_TESTING_FUNCTION(incremental_stub_f32, "data, linkage, index")
VESK_TESTING_FUNCTION(incremental_stub_f64, "data, linkage, index")
VESK_TESTING_FUNCTION(buffered_stub_f32, "data, slack, index, distance")
VESK_TESTING_FUNCTION(buffered_stub_f64, "data, slack, index, distance")
VESK_TESTING_FUNCTION(searchers_stub_f32, "data, index, distance")
VESK_TESTING_FUNCTION(searchers_stub_f64, "data, index, distance")
