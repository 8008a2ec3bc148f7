// Hooks for the tests of the numeric kernels, the distance objects, the
// data sources and the CSR extraction, which _vesk reaches only from inside
// its algorithms. Arrays may be float32 or float64; the element type of the
// first array picks the instantiation.
#include <Python.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/condensed_distance_matrix.hpp"
#include "api/csr.hpp"
#include "api/data.hpp"
#include "api/pool.hpp"
#include "api/surrogate.hpp"
#include "api/total_order.hpp"
#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "distance_arg.hpp"
#include "math/kernels.hpp"
#include "sparse.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::testing::is_float32;

using vesk::Matrix;
using vesk::MatrixView;
using vesk::py::Args;
using vesk::py::ArrayView;
using vesk::py::check_new;
using vesk::py::throw_value_error;

// A 1-D argument as an owned run of values.
template <class T>
std::vector<T> vector_argument(const Args& a, size_t i) {
    const ArrayView<T> v = a.convert(i, [](PyObject* o) { return vesk::py::borrow_array<T>(o, 1); });
    Matrix<T> storage;
    const MatrixView<T> rows = vesk::py::row_major(v, storage);
    return std::vector<T>(rows.data, rows.data + v.length());
}

// A 2-D argument as the strided view NumPy gives (aligned arrays only).
template <class T>
MatrixView<T> view_argument(const Args& a, size_t i) {
    const ArrayView<T> v = a.convert(i, [](PyObject* o) { return vesk::py::borrow_array<T>(o, 2); });
    if (!v.aligned) vesk::py::throw_not_contiguous();
    return v.view;
}



PyObject* py_float(double x) { return check_new(PyFloat_FromDouble(x)); }

template <class T>
PyObject* reduce(const Args& a) {
    const std::string name = a.convert(0, vesk::py::to_str);
    const std::vector<T> x = vector_argument<T>(a, 1), y = vector_argument<T>(a, 2);
    const size_t d = a.given(3) ? a.convert(3, vesk::py::to_u64) : 0;
    namespace m = vesk::math;
    if (name == "squared_distance_unrolled") return py_float(m::squared_distance_unrolled<T>(x, y));
    if (name == "squared_distance") return py_float(m::vec_squared_distance<T>(x, y, d));
    if (name == "l1_distance") return py_float(m::vec_l1_distance<T>(x, y, d));
    if (name == "dot") return py_float(m::vec_dot<T>(x, y, d));
    throw_value_error("unknown kernel " + name);
}

// kernel_reduce(name, a, b, d=None): one of the reductions of a and b.
PyObject* kernel_reduce(const Args& a) { return is_float32(a[1]) ? reduce<float>(a) : reduce<double>(a); }

template <class T>
PyObject* update(const Args& a) {
    const std::string name = a.convert(0, vesk::py::to_str);
    std::vector<T> y = vector_argument<T>(a, 1);
    const std::vector<T> x = a.given(2) ? vector_argument<T>(a, 2) : std::vector<T>{};
    const T s = static_cast<T>(a.given(3) ? a.convert(3, vesk::py::to_f64) : 0.0);
    const size_t d = a.convert(4, vesk::py::to_u64);
    namespace m = vesk::math;
    if (name == "add_assign") m::vec_add_assign<T>(y, x, d);
    else if (name == "sub_assign") m::vec_sub_assign<T>(y, x, d);
    else if (name == "scale") m::vec_scale<T>(y, s, d);
    else if (name == "scaled_copy") m::vec_scaled_copy<T>(y, x, s, d);
    else if (name == "axpy") m::vec_axpy<T>(y, x, s, d);
    else throw_value_error("unknown kernel " + name);
    const auto length = static_cast<intptr_t>(y.size());
    return vesk::py::to_numpy(std::move(y), {length});
}

// kernel_update(name, y, x, s, d): a copy of y after the element-wise update
// (the scaled copy writes into the copy of y).
PyObject* kernel_update(const Args& a) { return is_float32(a[1]) ? update<float>(a) : update<double>(a); }

template <class T>
PyObject* rows(const Args& a) {
    const std::vector<T> v = vector_argument<T>(a, 0);
    const MatrixView<T> X = view_argument<T>(a, 1);
    const size_t d = a.convert(2, vesk::py::to_u64);
    const std::optional<size_t> threads = vesk::testing::threads_argument(a, 3);
    const std::string form = a.given(4) ? a.convert(4, vesk::py::to_str) : std::string("entry");
    const size_t n = a.given(5) ? a.convert(5, vesk::py::to_u64) : X.rows;
    std::vector<T> out(n);
    vesk::testing::on_pool(threads, [&] {
        namespace m = vesk::math;
        if (form == "scalar") m::squared_distances_to_rows_scalar<T>(v, X, d, out);
        else if (form == "unrolled") m::squared_distances_to_rows_unrolled<T>(v, X, d, out);
        else m::squared_distances_to_rows<T>(v, X, d, out);
    });
    return vesk::py::to_numpy(std::move(out), {static_cast<intptr_t>(n)});
}

// kernel_rows(v, X, d, threads=None, form=None, n=None): squared distances
// from v to the first n rows of X (all by default), through the entry point
// or one of its forms ("scalar", "unrolled"), on a pool of `threads`.
PyObject* kernel_rows(const Args& a) { return is_float32(a[0]) ? rows<float>(a) : rows<double>(a); }

template <class T>
PyObject* point_centres(const Args& a) {
    const MatrixView<T> P = view_argument<T>(a, 0);
    const MatrixView<T> C = view_argument<T>(a, 1);
    const size_t d = a.convert(2, vesk::py::to_u64);
    const std::optional<size_t> threads = vesk::testing::threads_argument(a, 3);
    std::vector<T> out(P.rows * C.rows);
    vesk::testing::on_pool(threads, [&] { vesk::math::point_center_sq_distances<T>(P, C, d, out); });
    return vesk::py::to_numpy(std::move(out), {static_cast<intptr_t>(P.rows), static_cast<intptr_t>(C.rows)});
}

// kernel_point_centres(P, C, d, threads=None): the points x centres matrix
// of squared distances.
PyObject* kernel_point_centres(const Args& a) {
    return is_float32(a[0]) ? point_centres<float>(a) : point_centres<double>(a);
}

// distance_flags(name): (is_metric, is_squared) of the named metric.
PyObject* distance_flags(const Args& a) {
    a.convert(0, vesk::py::to_str);
    const auto& metric = vesk::py::distance_from_name<double>(a[0]);
    return check_new(Py_BuildValue("(OO)", metric.is_metric() ? Py_True : Py_False,
                                   metric.is_squared() ? Py_True : Py_False));
}

template <class T>
PyObject* surrogate(const Args& a) {
    const auto& metric = vesk::py::kd_tree_distance_from_name<T>(a[0]);
    const std::string op = a.convert(1, vesk::py::to_str);
    const T x = static_cast<T>(a.convert(2, vesk::py::to_f64));
    const T y = static_cast<T>(a.given(3) ? a.convert(3, vesk::py::to_f64) : 0.0);
    const T z = static_cast<T>(a.given(4) ? a.convert(4, vesk::py::to_f64) : 0.0);
    if (op == "coordinate_term") return py_float(metric.coordinate_term(x));
    if (op == "to_surrogate") return py_float(metric.to_surrogate(x));
    if (op == "from_surrogate") return py_float(metric.from_surrogate(x));
    if (op == "replace_term") return py_float(metric.replace_term(x, y, z));
    throw_value_error("unknown operation " + op);
}

// kd_surrogate(name, op, x, y=None, z=None, *, f32=None): one surrogate
// operation of the k-d tree metric `name`.
PyObject* kd_surrogate(const Args& a) {
    a.convert(0, vesk::py::to_str);
    const bool f32 = a.given(5) && a.convert(5, vesk::py::to_bool);
    return f32 ? surrogate<float>(a) : surrogate<double>(a);
}

template <class T>
PyObject* kd_compute_pair(const Args& a) {
    const auto& surrogate_metric = vesk::py::kd_tree_distance_from_name<T>(a[0]);
    const auto& metric = vesk::py::distance_from_name<T>(a[0]);
    const std::vector<T> x = vector_argument<T>(a, 1), y = vector_argument<T>(a, 2);
    return check_new(Py_BuildValue("(dd)", static_cast<double>(surrogate_metric.compute(x, y)),
                                   static_cast<double>(metric.compute(x, y))));
}

// kd_compute(name, a, b): (SurrogateMetric compute, DistanceMetric compute).
PyObject* kd_compute(const Args& a) {
    a.convert(0, vesk::py::to_str);
    return is_float32(a[1]) ? kd_compute_pair<float>(a) : kd_compute_pair<double>(a);
}

template <class T>
PyObject* compute_pair(const Args& a) {
    const auto& metric = vesk::py::distance_from_name<T>(a[0]);
    const std::vector<T> x = vector_argument<T>(a, 1), y = vector_argument<T>(a, 2);
    return py_float(metric.compute(x, y));
}

// distance_compute(name, a, b): compute(a, b) of the named metric.
PyObject* distance_compute(const Args& a) {
    a.convert(0, vesk::py::to_str);
    return is_float32(a[1]) ? compute_pair<float>(a) : compute_pair<double>(a);
}

// is_precomputed(name)
PyObject* is_precomputed(const Args& a) {
    return check_new(PyBool_FromLong(vesk::is_precomputed_distance(a.convert(0, vesk::py::to_str))));
}

template <class T>
PyObject* csr_dense(const Args& a) {
    const vesk::py::ExtractedCsr<T> csr = vesk::py::extract_csr_matrix<T>(a[0]);
    Matrix<T> dense = vesk::csr_to_dense(csr.matrix);
    return vesk::py::to_numpy(std::move(dense.values),
                              {static_cast<intptr_t>(dense.rows), static_cast<intptr_t>(dense.cols)});
}

// csr_dense_f32(data), csr_dense_f64(data): the extracted matrix, densified.
PyObject* csr_dense_f32(const Args& a) { return csr_dense<float>(a); }
PyObject* csr_dense_f64(const Args& a) { return csr_dense<double>(a); }

template <class T>
PyObject* source_rows(const Args& a) {
    const MatrixView<T> X = view_argument<T>(a, 0);
    Matrix<T> storage;
    const vesk::DataSource<T> source = vesk::DataSource<T>::over(X, storage);
    const size_t i = a.convert(1, vesk::py::to_u64);
    std::span<const T> slice = source.row_slice(i);
    std::vector<T> copied(source.dim());
    source.copy_row(i, copied);
    std::vector<T> from_view(X.cols);
    vesk::copy_row_into(X, i, std::span<T>(from_view));
    const auto d = static_cast<intptr_t>(source.dim());
    PyObject* s = vesk::py::to_numpy(std::vector<T>(slice.begin(), slice.end()), {d});
    PyObject* c = vesk::py::to_numpy(std::move(copied), {d});
    PyObject* v = vesk::py::to_numpy(std::move(from_view), {d});
    Matrix<T> all = source.to_array();
    PyObject* m = vesk::py::to_numpy(std::move(all.values),
                                     {static_cast<intptr_t>(all.rows), static_cast<intptr_t>(all.cols)});
    return check_new(Py_BuildValue("(NNNN)", s, c, v, m));
}

// data_source_row(X, i): (row_slice(i), copy_row(i), copy_row_into of the
// view, to_array()) of a DataSource over X.
PyObject* data_source_row(const Args& a) { return is_float32(a[0]) ? source_rows<float>(a) : source_rows<double>(a); }

// condensed_get(values, n, i, j): get(i, j) of a condensed matrix.
PyObject* condensed_get(const Args& a) {
    vesk::CondensedDistanceMatrix<double> m;
    m.values = vector_argument<double>(a, 0);
    m.n = a.convert(1, vesk::py::to_u64);
    return py_float(m.get(a.convert(2, vesk::py::to_u64), a.convert(3, vesk::py::to_u64)));
}

// total_order_argsort(values): the row numbers of a float64 vector sorted
// with std::sort under the (value, index) total order.
PyObject* total_order_argsort(const Args& a) {
    const std::vector<double> v = vector_argument<double>(a, 0);
    std::vector<int64_t> order(v.size());
    std::iota(order.begin(), order.end(), int64_t{0});
    std::sort(order.begin(), order.end(), [&](int64_t x, int64_t y) {
        return vesk::value_index_less(v[static_cast<size_t>(x)], static_cast<size_t>(x), v[static_cast<size_t>(y)],
                                      static_cast<size_t>(y));
    });
    const auto length = static_cast<intptr_t>(order.size());
    return vesk::py::to_numpy(std::move(order), {length});
}

}  // namespace

VESK_TESTING_FUNCTION(total_order_argsort, "values")
VESK_TESTING_FUNCTION(kernel_reduce, "name, a, b, d=None")
VESK_TESTING_FUNCTION(kernel_update, "name, y, x, s, d")
VESK_TESTING_FUNCTION(kernel_rows, "v, X, d, threads=None, form=None, n=None")
VESK_TESTING_FUNCTION(kernel_point_centres, "P, C, d, threads=None")
VESK_TESTING_FUNCTION(distance_flags, "name")
VESK_TESTING_FUNCTION(kd_surrogate, "name, op, x, y=None, z=None, *, f32=None")
VESK_TESTING_FUNCTION(kd_compute, "name, a, b")
VESK_TESTING_FUNCTION(distance_compute, "name, a, b")
VESK_TESTING_FUNCTION(is_precomputed, "name")
VESK_TESTING_FUNCTION(csr_dense_f32, "data")
VESK_TESTING_FUNCTION(csr_dense_f64, "data")
VESK_TESTING_FUNCTION(data_source_row, "X, i")
VESK_TESTING_FUNCTION(condensed_get, "values, n, i, j")
