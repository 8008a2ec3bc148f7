// Hooks for the tests of the search-based single-link layer: the three
// edge orders, the spanning forest with its conversion to a history, and
// the component (forest form) and chain filters over one node cache.
#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/ref.hpp"
#include "cluster/hierarchical/chain_filter.hpp"
#include "cluster/hierarchical/edge_orders.hpp"
#include "cluster/hierarchical/search_single_link_common.hpp"
#include "cluster/hierarchical/single_link_forest.hpp"
#include "testing/hooks.hpp"

namespace {

namespace h = vesk::hierarchical;
using vesk::py::Args;
using vesk::py::check_new;
using vesk::py::Ref;

// The items of a sequence, each as a sequence of numbers.
std::vector<std::vector<PyObject*>> tuples(PyObject* list, std::vector<Ref>& keep) {
    keep.emplace_back(vesk::py::check(PySequence_Fast(list, "expected a sequence")));
    std::vector<std::vector<PyObject*>> out;
    PyObject* seq = keep.back().get();
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
        keep.emplace_back(vesk::py::check(PySequence_Fast(PySequence_Fast_GET_ITEM(seq, i), "expected a sequence")));
        PyObject* item = keep.back().get();
        std::vector<PyObject*> fields;
        for (Py_ssize_t j = 0; j < PySequence_Fast_GET_SIZE(item); ++j) fields.push_back(PySequence_Fast_GET_ITEM(item, j));
        out.push_back(fields);
    }
    return out;
}

std::vector<h::MstEdge<double>> edges_argument(PyObject* list) {
    std::vector<Ref> keep;
    std::vector<h::MstEdge<double>> edges;
    for (const auto& f : tuples(list, keep))
        edges.push_back({vesk::py::to_u64(f.at(0)), vesk::py::to_u64(f.at(1)), vesk::py::to_f64(f.at(2))});
    return edges;
}

PyObject* edge_list(const std::vector<h::MstEdge<double>>& edges) {
    Ref out(check_new(PyList_New(0)));
    for (const auto& e : edges) {
        Ref item(check_new(Py_BuildValue("(KKd)", (unsigned long long)e.a, (unsigned long long)e.b, e.distance)));
        if (PyList_Append(out.get(), item.get()) < 0) throw vesk::py::PyError::fetch();
    }
    return out.release();
}

PyObject* number_list(const std::vector<uint64_t>& values) {
    Ref out(check_new(PyList_New(0)));
    for (const uint64_t v : values) {
        Ref item(check_new(PyLong_FromUnsignedLongLong(v)));
        if (PyList_Append(out.get(), item.get()) < 0) throw vesk::py::PyError::fetch();
    }
    return out.release();
}

}  // namespace

// edge_order(order, records): records sorted by "mst" or "boruvka" (edges
// (a, b, distance)) or "candidates" (pairs (distance, point)).
PyObject* edge_order(const Args& a) {
    const std::string order = a.convert(0, vesk::py::to_str);
    if (order == "candidates") {
        std::vector<Ref> keep;
        std::vector<h::ComponentCandidate<double>> c;
        for (const auto& f : tuples(a[1], keep)) c.push_back({vesk::py::to_f64(f.at(0)), vesk::py::to_u64(f.at(1))});
        h::sort_component_candidates(c);
        Ref out(check_new(PyList_New(0)));
        for (const auto& x : c) {
            Ref item(check_new(Py_BuildValue("(dK)", x.distance, (unsigned long long)x.point)));
            if (PyList_Append(out.get(), item.get()) < 0) throw vesk::py::PyError::fetch();
        }
        return out.release();
    }
    auto edges = edges_argument(a[1]);
    if (order == "mst")
        h::sort_mst_edges(edges);
    else if (order == "boruvka")
        h::sort_boruvka_edges(edges);
    else
        vesk::py::throw_value_error("unknown order " + order);
    return edge_list(edges);
}

// forest_run(n, edges, complete=False): add_mst_edge for each edge in turn.
// Returns (accepted flags, parents, stored edges, history rows), the rows
// made after joining the remaining components at +inf when `complete`.
PyObject* forest_run(const Args& a) {
    auto forest = h::new_single_link_forest<double>(a.convert(0, vesk::py::to_u64));
    Ref flags(check_new(PyList_New(0)));
    for (const auto& e : edges_argument(a[1])) {
        if (PyList_Append(flags.get(), h::add_mst_edge(forest, e.a, e.b, e.distance) ? Py_True : Py_False) < 0)
            throw vesk::py::PyError::fetch();
    }
    Ref parents(number_list(forest.parent)), stored(edge_list(forest.edges));
    const bool complete = a.given(2) && PyObject_IsTrue(a[2]);
    const auto history = complete ? h::finish_single_link(std::move(forest)) : h::edges_to_merge_history(std::move(forest));
    Ref rows(check_new(PyList_New(0)));
    for (size_t r = 0; r < history.rows(); ++r) {
        Ref item(check_new(Py_BuildValue("(KKdK)", (unsigned long long)history.idx1[r], (unsigned long long)history.idx2[r],
                                         history.distance[r], (unsigned long long)history.size[r])));
        if (PyList_Append(rows.get(), item.get()) < 0) throw vesk::py::PyError::fetch();
    }
    return check_new(PyTuple_Pack(4, flags.get(), parents.get(), stored.get(), rows.get()));
}

// filter_run(kind, n, queries, excluded=None): a filter over n points and
// one node cache. kind "forest": queries ("union", a, b) join two points
// of a SingleLinkForest; (p, "point", x) and (p, "node", [points]) ask the
// component filter of p's root. kind "chain": clusters are union-find
// roots named by their root point, `excluded` lists the flagged roots, and
// queries are ("union", a, b), (None, "point", x) or (None, "node", [...]).
// Returns (answers, cache).
PyObject* filter_run(const Args& a) {
    const std::string kind = a.convert(0, vesk::py::to_str);
    const uint64_t n = a.convert(1, vesk::py::to_u64);
    auto forest = h::new_single_link_forest<double>(n);
    h::UnionFind32 uf(n);
    std::vector<uint32_t> root_to_cluster(n);  // a cluster is named by its root point
    for (uint32_t i = 0; i < n; ++i) root_to_cluster[i] = i;
    std::vector<uint64_t> excluded;
    if (a.given(3)) {
        Ref s(vesk::py::check(PySequence_Fast(a[3], "expected a sequence")));
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(s.get()); ++i)
            excluded.push_back(vesk::py::to_u64(PySequence_Fast_GET_ITEM(s.get(), i)));
    }
    h::ClusterFlags flags(n);
    std::vector<uint32_t> cache(n, h::node_cache_unknown);
    std::vector<Ref> keep;
    Ref answers(check_new(PyList_New(0)));
    for (const auto& q : tuples(a[2], keep)) {
        PyObject* answer = Py_None;
        if (PyUnicode_Check(q.at(0))) {
            const uint64_t x = vesk::py::to_u64(q.at(1)), y = vesk::py::to_u64(q.at(2));
            if (kind == "forest") h::add_mst_edge(forest, x, y, 1.0);
            else uf.union_sets(uint32_t(x), uint32_t(y));
        } else {
            bool skip;
            const bool point = vesk::py::to_str(q.at(1)) == "point";
            std::vector<uint32_t> points;
            if (!point) {
                Ref seq(vesk::py::check(PySequence_Fast(q.at(2), "expected a sequence")));
                for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i)
                    points.push_back(uint32_t(vesk::py::to_u64(PySequence_Fast_GET_ITEM(seq.get(), i))));
            }
            if (kind == "forest") {
                h::ForestFilter<double> filter(forest, cache, forest.find_root(vesk::py::to_u64(q.at(0))));
                skip = point ? filter.skip_point(vesk::py::to_u64(q.at(2))) : filter.skip_node(points);
            } else {
                flags.clear();
                for (const uint64_t r : excluded) flags.flag(uf.find_root(uint32_t(r)));
                h::ChainFilter filter(uf, root_to_cluster, flags, cache);
                skip = point ? filter.skip_point(vesk::py::to_u64(q.at(2))) : filter.skip_node(points);
            }
            answer = skip ? Py_True : Py_False;
        }
        if (PyList_Append(answers.get(), answer) < 0) throw vesk::py::PyError::fetch();
    }
    std::vector<uint64_t> wide(cache.begin(), cache.end());
    Ref c(number_list(wide));
    return check_new(PyTuple_Pack(2, answers.get(), c.get()));
}

VESK_TESTING_FUNCTION(edge_order, "order, records")
VESK_TESTING_FUNCTION(forest_run, "n, edges, complete=None")
VESK_TESTING_FUNCTION(filter_run, "kind, n, queries, excluded=None")
