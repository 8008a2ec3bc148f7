// Hooks for the tests of what the algorithms ask of an index and have no
// entry of their own in _vesk yet: search_knn and search_range per data
// row, the all-points passes, the priority searchers with a stub filter,
// and the up-front index checks. Each hook builds its index from the array
// it is given ("linear", "vp", "cover" or "kd"; float64, or float32 with
// f32=True) and answers in plain Python lists of NumPy arrays.
#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/distance.hpp"
#include "api/surrogate.hpp"
#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/interruptible.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "distance_arg.hpp"
#include "search/all_points.hpp"
#include "search/dispatch.hpp"
#include "search/kdtree/construct.hpp"
#include "search/kdtree/queries.hpp"
#include "search/linear_scan.hpp"
#include "search/tree_build.hpp"
#include "search_index_arg.hpp"
#include "testing/hooks.hpp"

namespace {

using namespace vesk;
using namespace vesk::search;
using vesk::py::Args;
using vesk::py::check_new;
using vesk::py::Ref;

template <class T>
struct Data {
    py::ArrayView<T> array;
    Matrix<T> storage;
    MatrixView<T> view;
};

template <class T>
void data_argument(const Args& a, size_t i, Data<T>& out) {
    out.array = a.convert(i, [](PyObject* o) { return py::borrow_array<T>(o, 2); });
    out.view = py::row_major(out.array, out.storage);
}

template <class T>
std::vector<T> vector_argument(const Args& a, size_t i) {
    const auto v = a.convert(i, [](PyObject* o) { return py::borrow_array<T>(o, 1); });
    Matrix<T> storage;
    const MatrixView<T> rows = py::row_major(v, storage);
    return std::vector<T>(rows.data, rows.data + v.length());
}

std::optional<uint64_t> optional_u64(const Args& a, size_t i) {
    if (!a.given(i)) return std::nullopt;
    return a.convert(i, py::to_u64);
}

// The index of `kind` over `data`; the caller keeps `data` alive.
template <class T>
SearchIndex build_index(const std::string& kind, const MatrixView<T>& data, PyObject* distance,
                        std::optional<uint64_t> precompute, uint64_t seed) {
    const uint64_t k = precompute ? std::min<uint64_t>(*precompute, data.rows) : 0;
    if (kind == "kd") {
        KdTree<T> index;
        index.metric = &py::kd_tree_distance_from_name<T>(distance);
        index.nodes = kd_tree_construct(data);
        index.data = to_matrix(data);
        index.ordered = kd_tree_ordered_rows(index.nodes, data);
        if (!precompute) return index;
        KdTreeWithLists<T> with_lists{std::move(index), {}};
        with_lists.lists = kd_tree_neighbour_lists<T>(with_lists, k);
        return with_lists;
    }
    const DistanceMetric<T>& metric = py::distance_from_name<T>(distance);
    if (kind == "linear") {
        if (!precompute) return LinearScan<T>{&metric};
        LinearScanWithLists<T> index;
        index.metric = &metric;
        index.rows = data.rows;
        index.lists = linear_scan_neighbour_lists(data, metric, k);
        return index;
    }
    if (kind == "vp") return with_precomputed_lists(build_vp_tree(data, metric, seed), data, metric, precompute);
    if (kind == "cover") return with_precomputed_lists(build_cover_tree(data, metric, seed), data, metric, precompute);
    py::throw_value_error("unknown index kind '" + kind + "'");
}

template <class T>
PyObject* pair_arrays(std::vector<int64_t>&& indices, std::vector<T>&& distances) {
    const auto n = static_cast<intptr_t>(indices.size());
    Ref i(py::to_numpy(std::move(indices), {n}));
    Ref d(py::to_numpy(std::move(distances), {n}));
    return check_new(PyTuple_Pack(2, i.get(), d.get()));
}

template <class T>
PyObject* lists_result(const std::vector<NeighborList<T>>& lists) {
    Ref out(check_new(PyList_New(0)));
    for (const auto& list : lists) {
        std::vector<int64_t> i;
        std::vector<T> d;
        for (const auto& n : list) {
            i.push_back(static_cast<int64_t>(n.index));
            d.push_back(n.distance);
        }
        Ref pair(pair_arrays(std::move(i), std::move(d)));
        if (PyList_Append(out.get(), pair.get()) < 0) throw py::PyError::fetch();
    }
    return out.release();
}

template <class T>
PyObject* neighbourhoods_result(const Neighbourhoods<T>& lists) {
    std::vector<NeighborList<T>> as_pairs;
    for (const auto& list : lists) {
        NeighborList<T> l;
        for (const auto& n : list) l.push_back({n.distance, n.index});
        as_pairs.push_back(std::move(l));
    }
    return lists_result(as_pairs);
}

template <class T, class F>
PyObject* with_type(const Args& a, size_t f32_arg, F&& f) {
    const bool f32 = a.given(f32_arg) && a.convert(f32_arg, py::to_bool);
    return f32 ? f(float{}) : f(double{});
}

}  // namespace

// search_knn (op "knn", size k) or search_range (op "range", size radius)
// for every data row as a row query; with `query` every query also carries
// that vector (which is then the query, whatever row it names).
PyObject* dispatch_rows(const Args& a) {
    const std::string kind = a.convert(1, py::to_str);
    const std::string op = a.convert(3, py::to_str);
    const double size = a.convert(4, py::to_f64);
    return with_type<double>(a, 7, [&](auto zero) -> PyObject* {
        using T = decltype(zero);
        Data<T> data;
        data_argument(a, 0, data);
        const SearchIndex index = build_index<T>(kind, data.view, a[2], optional_u64(a, 5), a.given(6) ? a.convert(6, py::to_u64) : 0);
        const SearchContext<T> context{data.view, &py::distance_from_name<T>(a[2])};
        std::optional<std::vector<T>> vector;
        if (a.given(8)) vector = vector_argument<T>(a, 8);
        std::vector<NeighborList<T>> lists;
        for (size_t r = 0; r < data.view.rows; ++r) {
            const SearchQuery<T> query{vector, &context, r};
            lists.push_back(op == "knn" ? search_knn(index, query, static_cast<uint64_t>(size))
                                        : search_range(index, query, static_cast<T>(size)));
        }
        return lists_result(lists);
    });
}
VESK_TESTING_FUNCTION(dispatch_rows, "data, kind, distance, op, size, precompute=None, seed=None, f32=None, query=None")

// The all-points passes: op "knn" with (k_query, k_keep), op "range" with
// radius in `size`.
PyObject* all_points_pass(const Args& a) {
    const std::string kind = a.convert(1, py::to_str);
    const std::string op = a.convert(3, py::to_str);
    const double size = a.convert(4, py::to_f64);
    const bool include_self = a.convert(5, py::to_bool);
    const uint64_t k_keep = a.given(6) ? a.convert(6, py::to_u64) : 0;
    return with_type<double>(a, 8, [&](auto zero) -> PyObject* {
        using T = decltype(zero);
        Data<T> data;
        data_argument(a, 0, data);
        const SearchIndex index = build_index<T>(kind, data.view, a[2], optional_u64(a, 7), 0);
        const SearchContext<T> context{data.view, &py::distance_from_name<T>(a[2])};
        const Neighbourhoods<T> lists = py::run_interruptible([&] {
            return op == "knn" ? all_knn_neighbors(index, context, static_cast<uint64_t>(size), include_self, k_keep)
                               : all_range_neighbors(index, context, static_cast<T>(size), include_self);
        });
        return neighbourhoods_result(lists);
    });
}
VESK_TESTING_FUNCTION(all_points_pass, "data, kind, distance, op, size, include_self, k_keep=None, precompute=None, f32=None")

namespace {

// Skips the points of a set, and a subtree when all its points are in it.
class SetFilter final : public NeighborFilter {
public:
    explicit SetFilter(std::unordered_set<uint64_t> skip) : skip_(std::move(skip)) {}
    bool skip_node(std::span<const uint32_t> points) override {
        if (points.empty()) throw InternalFault("skip_node given an empty list");
        ++node_calls;
        for (uint32_t p : points)
            if (!skip_.count(p)) return false;
        ++nodes_skipped;
        return true;
    }
    bool skip_point(uint64_t point) override { return skip_.count(point) != 0; }
    int64_t node_calls = 0;
    int64_t nodes_skipped = 0;

private:
    std::unordered_set<uint64_t> skip_;
};

}  // namespace

// Pulls from a priority searcher until it returns none: the point and
// distance of each pull with peek_distance taken just before it, and the
// filter's counts. The query is data row `query_row`, or `query` when
// given. `window` = (max, min) uses reset_bounded; after `shrink_after`
// results shrink_radius(shrink_to) is called; `skip` makes every pull a
// filtered one. With `resume_every` = k the searcher is saved after every
// k pulls and the walk goes on with a second searcher restored from the
// words, the first one, left as it was, becoming the spare: the spare has
// searched for another row first, so no state it held may leak through.
PyObject* priority_walk(const Args& a) {
    const std::string kind = a.convert(1, py::to_str);
    const uint64_t query_row = a.convert(3, py::to_u64);
    const bool euclidean = a.given(4) && a.convert(4, py::to_bool);
    return with_type<double>(a, 11, [&](auto zero) -> PyObject* {
        using T = decltype(zero);
        Data<T> data;
        data_argument(a, 0, data);
        const SearchIndex index = build_index<T>(kind, data.view, a[2], std::nullopt, 0);
        const SearchContext<T> context{data.view, &py::distance_from_name<T>(a[2])};
        SearchQuery<T> query{std::nullopt, &context, static_cast<size_t>(query_row)};
        if (a.given(10)) query.query_vector = vector_argument<T>(a, 10);
        std::unique_ptr<PrioritySearcher<T>> searcher =
            euclidean ? euclidean_priority_searcher<T>(index) : metric_priority_searcher<T>(index);
        if (a.given(5)) searcher->reset_bounded(static_cast<T>(a.convert(5, py::to_f64)), static_cast<T>(a.convert(6, py::to_f64)));
        std::optional<SetFilter> filter;
        if (a.given(7)) {
            std::unordered_set<uint64_t> skip;
            for (int64_t p : vector_argument<int64_t>(a, 7)) skip.insert(static_cast<uint64_t>(p));
            filter.emplace(std::move(skip));
        }
        const std::optional<uint64_t> shrink_after = optional_u64(a, 8);
        const uint64_t resume_every = a.given(12) ? a.convert(12, py::to_u64) : 0;
        std::unique_ptr<PrioritySearcher<T>> spare;
        if (resume_every) {
            spare = euclidean ? euclidean_priority_searcher<T>(index) : metric_priority_searcher<T>(index);
            const SearchQuery<T> other{std::nullopt, &context, data.view.rows - 1 - static_cast<size_t>(query_row) % data.view.rows};
            for (int i = 0; i < 5; ++i) spare->next(other);
        }
        std::vector<uint32_t> words;
        std::vector<int64_t> points;
        std::vector<T> distances, peeks;
        for (;;) {
            if (resume_every && points.size() % resume_every == 0) {
                words.clear();
                searcher->save(words);
                spare->restore(words);
                std::swap(searcher, spare);
            }
            if (shrink_after && points.size() == *shrink_after) searcher->shrink_radius(static_cast<T>(a.convert(9, py::to_f64)));
            const T peek = searcher->peek_distance();
            const auto found = filter ? searcher->next_filtered(query, *filter) : searcher->next(query);
            if (!found) break;
            points.push_back(static_cast<int64_t>(found->point));
            distances.push_back(found->distance);
            peeks.push_back(peek);
            if (points.size() > 4 * data.view.rows + 4) throw InternalFault("the searcher does not end");
        }
        const bool again = (filter ? searcher->next_filtered(query, *filter) : searcher->next(query)).has_value();
        const auto n = static_cast<intptr_t>(points.size());
        Ref p(py::to_numpy(std::move(points), {n}));
        Ref d(py::to_numpy(std::move(distances), {n}));
        Ref k(py::to_numpy(std::move(peeks), {n}));
        Ref calls(check_new(PyLong_FromLongLong(filter ? filter->node_calls : 0)));
        Ref skipped(check_new(PyLong_FromLongLong(filter ? filter->nodes_skipped : 0)));
        Ref after(check_new(PyBool_FromLong(again)));
        return check_new(PyTuple_Pack(6, p.get(), d.get(), k.get(), calls.get(), skipped.get(), after.get()));
    });
}
VESK_TESTING_FUNCTION(priority_walk,
                      "data, kind, distance, query_row, euclidean=None, max_distance=None, min_distance=None, "
                      "skip=None, shrink_after=None, shrink_to=None, query=None, f32=None, resume_every=None")

// check_search_index for an index of `kind` over `data` (its element type)
// used as `use` by a function of element type f32/f64 (`as_f32`).
PyObject* check_index(const Args& a) {
    const std::string kind = a.convert(1, py::to_str);
    const std::string use_name = a.convert(3, py::to_str);
    const bool as_f32 = a.convert(4, py::to_bool);
    const py::IndexUse use = use_name == "knn"     ? py::IndexUse::knn
                             : use_name == "range" ? py::IndexUse::range
                             : use_name == "priority" ? py::IndexUse::priority
                                                      : py::IndexUse::euclidean_priority;
    std::optional<Distance> distance;
    if (a.given(5)) distance = py::distance_from_name<double>(a[5]).kind();
    const std::optional<uint64_t> precompute = optional_u64(a, 6);
    auto check = [&](const SearchIndex& index) {
        if (as_f32)
            py::check_search_index<float>(index, use, distance);
        else
            py::check_search_index<double>(index, use, distance);
    };
    bool is_f32 = true;
    try {
        py::borrow_array<float>(a[0], 2);
    } catch (py::PyError&) {
        is_f32 = false;
    }
    if (is_f32) {
        Data<float> data;
        data_argument(a, 0, data);
        check(build_index<float>(kind, data.view, a[2], precompute, 0));
    } else {
        Data<double> data;
        data_argument(a, 0, data);
        check(build_index<double>(kind, data.view, a[2], precompute, 0));
    }
    Py_RETURN_NONE;
}
VESK_TESTING_FUNCTION(check_index, "data, kind, distance, use, as_f32, query_distance=None, precompute=None")
