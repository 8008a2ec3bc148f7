// The search-index family: the builders build_linear_scan_f32/_f64,
// build_vp_tree_f32/_f64, build_cover_tree_f32/_f64 and
// build_kd_tree_f32/_f64, and the class SearchIndex with its batch queries
// knn and radius_search.
//
// Queries read the coordinates of the points from the `data` passed with the
// call, so they first check that it has the shape of the build data (a
// plain linear scan has no build data) and that `query` has as many columns
// as `data`. The vantage-point and cover trees also refuse a distance other
// than the one their bounds were measured with.
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "api/errors.hpp"
#include "binding/classes.hpp"
#include "binding/error.hpp"
#include "binding/functions.hpp"
#include "binding/interruptible.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "distance_arg.hpp"
#include "search/index.hpp"
#include "search/kdtree/construct.hpp"
#include "search/kdtree/queries.hpp"
#include "search/linear_scan.hpp"
#include "search/tree_build.hpp"
#include "search/tree_queries.hpp"
#include "search_index_arg.hpp"

namespace vesk::py {
namespace {

using namespace vesk::search;

// --- helpers -------------------------------------------------------------------

// A reference kept inside an index, dropped through the boundary's rule.
KeptObject keep_object(PyObject* object) {
    return KeptObject(Py_NewRef(object), [](void* p) { release_ref(static_cast<PyObject*>(p)); });
}

std::optional<uint64_t> precompute_argument(const Args& a, size_t i) {
    if (!a.given(i)) return std::nullopt;
    return a.convert(i, to_u64);
}

// A 2-D array of T read in row-major order: borrowed in place, or copied
// by the first rows() (on the call's worker: the copy of a large array in
// another layout takes seconds and stops on Ctrl-C there). shape() has its
// row and column counts without a copy.
template <class T>
struct RowMajor {
    ArrayView<T> array;
    Matrix<T> storage;
    std::optional<MatrixView<T>> copied;

    const MatrixView<T>& shape() const { return array.view; }
    const MatrixView<T>& rows() {
        if (!copied) copied = row_major(array, storage);
        return *copied;
    }
};

template <class T>
void to_row_major(PyObject* object, RowMajor<T>& out) {
    out.array = borrow_array<T>(object, 2);
}

template <class T>
void check_query_columns(const MatrixView<T>& data, const MatrixView<T>& query) {
    if (query.cols != data.cols)
        throw_value_error("query has " + std::to_string(query.cols) + " columns but data has " +
                          std::to_string(data.cols));
}

// --- builders --------------------------------------------------------------------

template <class T>
PyObject* build_kd_tree(const Args& a) {
    RowMajor<T> data;
    a.convert(0, [&](PyObject* o) {
        to_row_major(o, data);
        return 0;
    });
    if (a.given(1)) a.convert(1, to_str);
    const std::optional<uint64_t> precompute = precompute_argument(a, 2);
    const SurrogateMetric<T>& metric =
        a.given(1) ? kd_tree_distance_from_name<T>(a[1]) : *surrogate_metric<T>(Distance::euclidean);

    SearchIndex built = run_interruptible_keeping_faults([&]() -> SearchIndex {
        KdTree<T> index;
        index.metric = &metric;
        index.nodes = kd_tree_construct(data.rows());
        index.data = to_matrix(data.rows());
        index.ordered = kd_tree_ordered_rows(index.nodes, data.rows());
        if (!precompute) return index;
        KdTreeWithLists<T> with_lists{std::move(index), {}};
        with_lists.lists = kd_tree_neighbour_lists<T>(with_lists, std::min<uint64_t>(*precompute, data.rows().rows));
        return with_lists;
    });
    return wrap_record<SearchIndex>(search_index_class(), std::move(built));
}

// The vantage-point and cover trees: arguments converted in order (data,
// distance, seed, precompute), the name parsed, then the tree and its lists
// built on a worker thread.
template <class T, class Tree>
PyObject* build_metric_tree(const Args& a, Tree (*build)(const MatrixView<T>&, const DistanceMetric<T>&, uint64_t)) {
    RowMajor<T> data;
    a.convert(0, [&](PyObject* o) {
        to_row_major(o, data);
        return 0;
    });
    if (a.given(1)) a.convert(1, to_str);
    const uint64_t seed = a.given(2) ? a.convert(2, to_u64) : 0;
    const std::optional<uint64_t> precompute = precompute_argument(a, 3);
    const DistanceMetric<T>& metric =
        a.given(1) ? distance_from_name<T>(a[1]) : distance_metric<T>(Distance::euclidean);
    SearchIndex built = run_interruptible_keeping_faults(
        [&] { return with_precomputed_lists(build(data.rows(), metric, seed), data.rows(), metric, precompute); });
    return wrap_record<SearchIndex>(search_index_class(), std::move(built));
}

template <class T>
PyObject* build_vp_tree(const Args& a) {
    return build_metric_tree<T, VPTree<T>>(a, &vesk::search::build_vp_tree<T>);
}

template <class T>
PyObject* build_cover_tree(const Args& a) {
    return build_metric_tree<T, CoverTree<T>>(a, &vesk::search::build_cover_tree<T>);
}

template <class T>
PyObject* build_linear_scan(const Args& a) {
    if (a.given(1)) a.convert(1, to_str);
    const std::optional<uint64_t> precompute = precompute_argument(a, 2);
    RowMajor<T> data;
    to_row_major(a[0], data);
    const DistanceMetric<T>& metric =
        a.given(1) ? distance_from_name<T>(a[1]) : distance_metric<T>(Distance::euclidean);
    if (!precompute) return wrap_record<SearchIndex>(search_index_class(), LinearScan<T>{&metric});
    LinearScanWithLists<T> index;
    index.metric = &metric;
    index.data_object = keep_object(a[0]);
    index.rows = data.shape().rows;
    // The pool threads read the rows through the view taken here: none of
    // them needs the interpreter.
    index.lists = run_interruptible_keeping_faults(
        [&] { return linear_scan_neighbour_lists(data.rows(), metric, std::min<uint64_t>(*precompute, data.rows().rows)); });
    return wrap_record<SearchIndex>(search_index_class(), std::move(index));
}

// --- queries ---------------------------------------------------------------------

template <class T>
PyObject* knn_result(KnnTable<T>&& table) {
    const auto rows = static_cast<intptr_t>(table.rows), k = static_cast<intptr_t>(table.k);
    Ref indices(to_numpy(std::move(table.indices), {rows, k}));
    Ref distances(to_numpy(std::move(table.distances), {rows, k}));
    return check_new(PyTuple_Pack(2, indices.get(), distances.get()));
}

template <class T>
PyObject* radius_result(std::vector<NeighborList<T>>&& lists) {
    Ref index_list(check_new(PyList_New(0)));
    Ref distance_list(check_new(PyList_New(0)));
    for (NeighborList<T>& list : lists) {
        std::vector<int64_t> indices(list.size());
        std::vector<T> distances(list.size());
        for (size_t j = 0; j < list.size(); ++j) {
            indices[j] = static_cast<int64_t>(list[j].index);
            distances[j] = list[j].distance;
        }
        NeighborList<T>().swap(list);
        const auto m = static_cast<intptr_t>(indices.size());
        Ref i(to_numpy(std::move(indices), {m}));
        Ref d(to_numpy(std::move(distances), {m}));
        if (PyList_Append(index_list.get(), i.get()) < 0 || PyList_Append(distance_list.get(), d.get()) < 0)
            throw PyError::fetch();
    }
    return check_new(PyTuple_Pack(2, index_list.get(), distance_list.get()));
}

// What every query body has once its arguments are converted.
template <class T>
struct QueryInputs {
    RowMajor<T> data;
    RowMajor<T> query;
};

// Plain linear scan: `query` first, then `data`; the name is not looked at.
template <class T>
PyObject* run_query(const LinearScan<T>& index, const Args& a, auto&& knn, auto&& radius) {
    QueryInputs<T> in;
    to_row_major(a[1], in.query);
    to_row_major(a[0], in.data);
    check_query_columns(in.data.shape(), in.query.shape());
    const size_t rows = in.data.shape().rows;
    return knn ? knn_result(run_interruptible([&] {
        return linear_scan_knn_rows(in.data.rows(), rows, *index.metric, in.query.rows(), knn->k, knn->exclude_self);
    }))
               : radius_result(run_interruptible([&] {
        return linear_scan_range_rows(in.data.rows(), rows, *index.metric, in.query.rows(), static_cast<T>(radius->radius),
                                      radius->exclude_self);
    }));
}

// Linear scan with lists: scans as many rows as the kept array has, with
// the call's distance. The count is read here, on the calling thread, so
// no pool thread ever needs the interpreter.
template <class T>
PyObject* run_query(const LinearScanWithLists<T>& index, const Args& a, auto&& knn, auto&& radius) {
    QueryInputs<T> in;
    to_row_major(a[0], in.data);
    to_row_major(a[1], in.query);
    const DistanceMetric<T>& metric = distance_from_name<T>(a[2]);
    check_query_columns(in.data.shape(), in.query.shape());
    std::optional<MatrixView<T>> kept;
    try {
        kept = borrow_array<T>(static_cast<PyObject*>(index.data_object.get()), 2).view;
    } catch (PyError& e) {
        // Data that is no longer an array is reported below; memory that
        // is refused ends the call now.
        if (e.is_exactly(PyExc_MemoryError)) throw;
    }
    if (kept) check_build_shape(in.data.shape(), kept->rows, kept->cols);
    const size_t rows = kept ? kept->rows : 0;
    auto kept_rows = [&] {
        if (!kept) throw InternalFault("invalid Python data for linear scan source");
        return rows;
    };
    return knn ? knn_result(run_interruptible([&] {
        return linear_scan_knn_rows(in.data.rows(), kept_rows(), metric, in.query.rows(), knn->k, knn->exclude_self);
    }))
               : radius_result(run_interruptible([&] {
        return linear_scan_range_rows(in.data.rows(), kept_rows(), metric, in.query.rows(), static_cast<T>(radius->radius),
                                      radius->exclude_self);
    }));
}

// k-d tree: any of its three distances gives exact answers, since its
// splits depend on coordinates alone.
template <class T>
PyObject* run_query(const KdTree<T>& index, const Args& a, auto&& knn, auto&& radius) {
    QueryInputs<T> in;
    to_row_major(a[0], in.data);
    to_row_major(a[1], in.query);
    const SurrogateMetric<T>& metric = kd_tree_distance_from_name<T>(a[2]);
    check_query_columns(in.data.shape(), in.query.shape());
    check_build_shape(in.data.shape(), index.data.rows, index.data.cols);
    return knn ? knn_result(run_interruptible([&] {
        return kd_tree_knn_rows(index, in.data.rows(), metric, in.query.rows(), knn->k, knn->exclude_self);
    }))
               : radius_result(run_interruptible([&] {
        return kd_tree_range_rows(index, in.data.rows(), metric, in.query.rows(), static_cast<T>(radius->radius),
                                  radius->exclude_self);
    }));
}

// Vantage-point and cover trees: the call's data must have the build
// shape and its distance must be the build's (aliases pass).
template <class T, class Tree>
PyObject* run_tree_query(const Tree& index, const Args& a, auto&& knn, auto&& radius, auto&& knn_rows,
                         auto&& range_rows) {
    QueryInputs<T> in;
    to_row_major(a[0], in.data);
    to_row_major(a[1], in.query);
    const DistanceMetric<T>& metric = distance_from_name<T>(a[2]);
    check_query_columns(in.data.shape(), in.query.shape());
    check_build_shape(in.data.shape(), index.build.rows, index.build.cols);
    check_build_metric(index.build.metric, metric.kind());
    return knn ? knn_result(run_interruptible([&] {
        return knn_rows(index.tree, in.data.rows(), metric, in.query.rows(), knn->k, knn->exclude_self);
    }))
               : radius_result(run_interruptible([&] {
        return range_rows(index.tree, in.data.rows(), metric, in.query.rows(), static_cast<T>(radius->radius),
                          radius->exclude_self);
    }));
}

template <class T>
PyObject* run_query(const VPTree<T>& index, const Args& a, auto&& knn, auto&& radius) {
    return run_tree_query<T>(index, a, knn, radius, &tree_knn_rows<T, VpTreeNodes<T>>, &tree_range_rows<T, VpTreeNodes<T>>);
}

template <class T>
PyObject* run_query(const CoverTree<T>& index, const Args& a, auto&& knn, auto&& radius) {
    return run_tree_query<T>(index, a, knn, radius, &tree_knn_rows<T, CoverTreeNodes<T>>, &tree_range_rows<T, CoverTreeNodes<T>>);
}

struct KnnRequest {
    uint64_t k;
    bool exclude_self;
};
struct RadiusRequest {
    double radius;
    bool exclude_self;
};

PyObject* knn_body(PyObject* self, const Args& a) {
    auto* inst = instance_of<SearchIndex>(self, search_index_class());
    SharedBorrow borrow(inst->borrow_count);
    a.convert(2, to_str);
    const uint64_t k = a.convert(3, to_u64);
    const bool exclude_self = a.convert(4, to_bool);
    const std::optional<KnnRequest> knn = KnnRequest{k, exclude_self};
    const std::optional<RadiusRequest> radius;
    return std::visit([&](const auto& index) { return run_query(index, a, knn, radius); }, inst->record);
}

PyObject* radius_search_body(PyObject* self, const Args& a) {
    auto* inst = instance_of<SearchIndex>(self, search_index_class());
    SharedBorrow borrow(inst->borrow_count);
    a.convert(2, to_str);
    const double r = a.convert(3, to_f64);
    const bool exclude_self = a.convert(4, to_bool);
    const std::optional<KnnRequest> knn;
    const std::optional<RadiusRequest> radius = RadiusRequest{r, exclude_self};
    return std::visit([&](const auto& index) { return run_query(index, a, knn, radius); }, inst->record);
}

// --- the class ---------------------------------------------------------------------

VESK_METHOD(knn_method, "SearchIndex", "knn", "$self, data, query, distance, k, exclude_self", "", &knn_body);
VESK_METHOD(radius_search_method, "SearchIndex", "radius_search", "$self, data, query, distance, radius, exclude_self",
            "", &radius_search_body);

ClassSpec describe_search_index() {
    ClassSpec spec{"SearchIndex"};
    spec.basicsize = static_cast<int>(sizeof(Instance<SearchIndex>));
    spec.dealloc = &dealloc_instance<SearchIndex>;
    spec.methods = {&knn_method, &radius_search_method};
    return spec;
}

ClassObject search_index_object(&describe_search_index);
const bool search_index_registered = register_class("SearchIndex", &search_index_object);

}  // namespace

ClassObject& search_index_class() { return search_index_object; }

}  // namespace vesk::py

VESK_FUNCTION(build_linear_scan_f32, &vesk::py::build_linear_scan<float>)
VESK_FUNCTION(build_linear_scan_f64, &vesk::py::build_linear_scan<double>)
VESK_FUNCTION(build_vp_tree_f32, &vesk::py::build_vp_tree<float>)
VESK_FUNCTION(build_vp_tree_f64, &vesk::py::build_vp_tree<double>)
VESK_FUNCTION(build_cover_tree_f32, &vesk::py::build_cover_tree<float>)
VESK_FUNCTION(build_cover_tree_f64, &vesk::py::build_cover_tree<double>)
VESK_FUNCTION(build_kd_tree_f32, &vesk::py::build_kd_tree<float>)
VESK_FUNCTION(build_kd_tree_f64, &vesk::py::build_kd_tree<double>)
