// Hooks for the tests of the search building blocks that _vesk reaches only
// inside its searches: the kNN heap, neighbour order and its sorts, the
// candidate and node queues, the cut of stored lists and the k-d split
// selection. Distances are float64; indices come and go as int64 arrays.
#include <Python.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/pool.hpp"
#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "search/candidate_queue.hpp"
#include "search/kdtree/construct.hpp"
#include "search/knn_heap.hpp"
#include "search/neighbor_order.hpp"
#include "search/precompute.hpp"
#include "search/query_rows.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::Matrix;
using vesk::MatrixView;
using vesk::py::Args;
using vesk::py::check_new;
using vesk::py::Ref;
using vesk::search::Neighbor;
using vesk::search::NeighborList;

template <class T>
std::vector<T> vector_argument(const Args& a, size_t i) {
    const auto v = a.convert(i, [](PyObject* o) { return vesk::py::borrow_array<T>(o, 1); });
    Matrix<T> storage;
    const MatrixView<T> rows = vesk::py::row_major(v, storage);
    return std::vector<T>(rows.data, rows.data + v.length());
}

// Pairs from a distance array and an index array of the same length.
NeighborList<double> pairs_argument(const Args& a, size_t distances, size_t indices) {
    const std::vector<double> d = vector_argument<double>(a, distances);
    const std::vector<int64_t> i = vector_argument<int64_t>(a, indices);
    if (d.size() != i.size()) vesk::py::throw_value_error("distances and indices differ in length");
    NeighborList<double> out(d.size());
    for (size_t j = 0; j < d.size(); ++j) out[j] = {d[j], static_cast<uint64_t>(i[j])};
    return out;
}

PyObject* pairs_result(const NeighborList<double>& list) {
    std::vector<double> d(list.size());
    std::vector<int64_t> i(list.size());
    for (size_t j = 0; j < list.size(); ++j) {
        d[j] = list[j].distance;
        i[j] = static_cast<int64_t>(list[j].index);
    }
    const auto n = static_cast<intptr_t>(list.size());
    Ref ds(vesk::py::to_numpy(std::move(d), {n}));
    Ref is(vesk::py::to_numpy(std::move(i), {n}));
    return check_new(PyTuple_Pack(2, ds.get(), is.get()));
}

}  // namespace

// Offers the candidates in order to a KnnHeap of capacity k; returns the
// bound after each push and the sorted list (distances, indices).
PyObject* knn_heap_push_all(const Args& a) {
    const uint64_t k = a.convert(0, vesk::py::to_u64);
    const NeighborList<double> candidates = pairs_argument(a, 1, 2);
    vesk::search::KnnHeap<double> heap(k);
    std::vector<double> bounds;
    for (const auto& c : candidates) bounds.push_back(heap.push(c.index, c.distance));
    Ref b(vesk::py::to_numpy(std::move(bounds), {static_cast<intptr_t>(candidates.size())}));
    Ref sorted(pairs_result(std::move(heap).into_sorted()));
    return check_new(PyTuple_Pack(2, b.get(), sorted.get()));
}
VESK_TESTING_FUNCTION(knn_heap_push_all, "k, distances, indices")

// The pairs sorted into neighbour order by the unstable or the stable sort.
PyObject* sort_neighbour_pairs(const Args& a) {
    NeighborList<double> list = pairs_argument(a, 0, 1);
    if (a.convert(2, vesk::py::to_bool))
        vesk::search::sort_neighbours_stable(list);
    else
        vesk::search::sort_neighbours(list);
    return pairs_result(list);
}
VESK_TESTING_FUNCTION(sort_neighbour_pairs, "distances, indices, stable")

// -1, 0 or 1: the pair (d1, i1) before, level with, or after (d2, i2).
PyObject* neighbour_order_of(const Args& a) {
    const Neighbor<double> x{a.convert(0, vesk::py::to_f64), a.convert(1, vesk::py::to_u64)};
    const Neighbor<double> y{a.convert(2, vesk::py::to_f64), a.convert(3, vesk::py::to_u64)};
    return check_new(PyLong_FromLong(vesk::search::neighbour_order(x, y)));
}
VESK_TESTING_FUNCTION(neighbour_order_of, "d1, i1, d2, i2")

// Step j pushes (keys[j], ids[j]) and then pops pops[j] times, into the
// CandidateQueue ("candidate") or a NodeQueue ("node"). Returns the popped
// (keys, ids) in order; a pop of an empty queue gives (nan, -1).
PyObject* queue_run(const Args& a) {
    const std::string kind = a.convert(0, vesk::py::to_str);
    const NeighborList<double> pushes = pairs_argument(a, 1, 2);
    const std::vector<int64_t> pops = vector_argument<int64_t>(a, 3);
    if (pops.size() != pushes.size()) vesk::py::throw_value_error("pops differ in length");
    NeighborList<double> out;
    const Neighbor<double> none{NAN, static_cast<uint64_t>(-1)};
    if (kind == "candidate") {
        vesk::search::CandidateQueue<double> q;
        for (size_t j = 0; j < pushes.size(); ++j) {
            q.push(pushes[j]);
            for (int64_t p = 0; p < pops[j]; ++p) out.push_back(vesk::search::pop_nearest_candidate(q).value_or(none));
        }
    } else if (kind == "node") {
        vesk::search::NodeQueue<double, uint64_t> q;
        for (size_t j = 0; j < pushes.size(); ++j) {
            q.push({pushes[j].distance, pushes[j].index});
            for (int64_t p = 0; p < pops[j]; ++p) {
                auto e = vesk::search::pop_node_entry(q);
                out.push_back(e ? Neighbor<double>{e->key, e->payload} : none);
            }
        }
    } else {
        vesk::py::throw_value_error("kind must be 'candidate' or 'node'");
    }
    return pairs_result(out);
}
VESK_TESTING_FUNCTION(queue_run, "kind, keys, ids, pops")

// The answer for k neighbours from a stored neighbour list.
PyObject* trim_stored_list(const Args& a) {
    const NeighborList<double> list = pairs_argument(a, 0, 1);
    return pairs_result(vesk::search::trim_neighbor_list(list, a.convert(2, vesk::py::to_u64)));
}
VESK_TESTING_FUNCTION(trim_stored_list, "distances, indices, k")

// select_split over positions [lo, hi) of the identity order of `values`
// (one coordinate per row); returns the rearranged positions.
PyObject* select_split_column(const Args& a) {
    const std::vector<double> values = vector_argument<double>(a, 0);
    const uint64_t lo = a.convert(1, vesk::py::to_u64), hi = a.convert(2, vesk::py::to_u64);
    if (lo > hi || hi > values.size()) vesk::py::throw_value_error("bad range");
    std::vector<uint32_t> positions(values.size());
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<uint32_t>(i);
    vesk::search::select_split(std::span<uint32_t>(positions), lo, hi, 0,
                               MatrixView<double>::row_major(values.data(), values.size(), 1));
    std::vector<int64_t> out(positions.begin(), positions.end());
    return vesk::py::to_numpy(std::move(out), {static_cast<intptr_t>(out.size())});
}
VESK_TESTING_FUNCTION(select_split_column, "values, lo, hi")

// The per-row pass over nq query rows on a one-thread pool, whose searcher
// sets the call's cancel token while answering row `cancel_at` (never when
// it is nq or more). Returns the number of rows searched and the pass's
// error text (None when it completed).
PyObject* query_rows_cancel_probe(const Args& a) {
    const uint64_t nq = a.convert(0, vesk::py::to_u64);
    const uint64_t cancel_at = a.convert(1, vesk::py::to_u64);
    std::vector<double> rows(nq, 0.0);
    const auto query = MatrixView<double>::row_major(rows.data(), nq, 1);
    vesk::CancelToken token;
    size_t searched = 0;
    std::string error;
    vesk::ThreadPool pool(1);
    pool.run([&] {
        vesk::CancelScope scope(token);
        try {
            vesk::search::knn_query_rows<double>(query, 1, false, [&] {
                return [&](size_t r, std::span<const double>) {
                    ++searched;
                    if (r == cancel_at) token.set();
                    return NeighborList<double>{{0.0, r}};
                };
            });
        } catch (const vesk::ComputeError& e) {
            error = e.what();
        }
    });
    Ref count(check_new(PyLong_FromSize_t(searched)));
    Ref text(error.empty() ? Py_NewRef(Py_None) : check_new(PyUnicode_FromString(error.c_str())));
    return check_new(PyTuple_Pack(2, count.get(), text.get()));
}
VESK_TESTING_FUNCTION(query_rows_cancel_probe, "nq, cancel_at")
