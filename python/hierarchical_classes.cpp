// The classes MergeHistoryF32 and MergeHistoryF64: rows and columns of a
// merge history, its SciPy linkage matrix and the flat cuts.
#include <Python.h>

#include <cmath>
#include <vector>

#include "binding/classes.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "binding/record_class.hpp"
#include "binding/ref.hpp"
#include "cluster/hierarchical/extraction/by_height.hpp"
#include "cluster/hierarchical/extraction/by_number_of_clusters.hpp"
#include "hierarchical.hpp"

namespace vesk::py {

namespace {

using hierarchical::MergeHistory;

// Every method body declares its own `borrow` before calling this and keeps it in scope for as
// long as it uses the returned reference, so the history is read only while that borrow lives.
template <class T>
const MergeHistory<T>& history_of(PyObject* self, std::optional<SharedBorrow>& borrow) {
    return shared_record<MergeHistory<T>>(self, merge_history_class<T>(), borrow);
}

// The column is copied because the instance keeps owning the history, while to_numpy_as takes its
// vector by move; the array gets NumPy's int64 type over the same 64-bit values.
PyObject* int64_array(const std::vector<uint64_t>& values) {
    std::vector<uint64_t> copy(values);
    const auto n = static_cast<intptr_t>(copy.size());
    return to_numpy_as(std::move(copy), numpy_type_of<int64_t>(), {n});
}

// Unlike int64_array this takes a freshly computed label vector by rvalue, so it is moved into the
// array without a copy.
PyObject* labels_array(std::vector<uint64_t>&& labels) {
    const auto n = static_cast<intptr_t>(labels.size());
    return to_numpy_as(std::move(labels), numpy_type_of<int64_t>(), {n});
}

// The no_prototype sentinel becomes None; any other id becomes a Python int.
PyObject* optional_id(uint64_t v) {
    return v == hierarchical::no_prototype ? Py_NewRef(Py_None) : check_new(PyLong_FromUnsignedLongLong(v));
}

// Returns the 5-tuple (idx1, idx2, distance, size, prototype), with prototype None when the row
// has none.
template <class T>
PyObject* row_body(PyObject* self, const Args& a) {
    std::optional<SharedBorrow> borrow;
    const MergeHistory<T>& h = history_of<T>(self, borrow);
    const uint64_t idx = a.convert(0, to_u64);
    const auto row = hierarchical::get_row(h, idx);
    // An index that get_row rejects raises IndexError before any Python object is created.
    if (!row) throw_index_error("row index out of range");
    // Each new object is held by a Ref, so if a later allocation throws, the earlier ones are
    // released; PyTuple_Pack takes its own references, and the Refs drop theirs on return.
    Ref i1(check_new(PyLong_FromUnsignedLongLong(row->idx1)));
    Ref i2(check_new(PyLong_FromUnsignedLongLong(row->idx2)));
    // The distance is widened to double, so an F32 history also yields an ordinary Python float.
    Ref d(check_new(PyFloat_FromDouble(static_cast<double>(row->distance))));
    Ref s(check_new(PyLong_FromUnsignedLongLong(row->size)));
    Ref p(optional_id(row->prototype));
    return check_new(PyTuple_Pack(5, i1.get(), i2.get(), d.get(), s.get(), p.get()));
}

// The column is a pointer-to-member template argument, so one body serves the idx1, idx2 and size
// methods.
template <class T, std::vector<uint64_t> MergeHistory<T>::*Column>
PyObject* id_column_body(PyObject* self) {
    std::optional<SharedBorrow> borrow;
    return int64_array(history_of<T>(self, borrow).*Column);
}

// The distance column keeps the element type T (float32 or float64), unlike the id columns, which
// become int64.
template <class T>
PyObject* distance_body(PyObject* self) {
    std::optional<SharedBorrow> borrow;
    std::vector<T> copy(history_of<T>(self, borrow).distance);
    const auto n = static_cast<intptr_t>(copy.size());
    return to_numpy(std::move(copy), {n});
}

template <class T>
PyObject* prototype_body(PyObject* self) {
    std::optional<SharedBorrow> borrow;
    const MergeHistory<T>& h = history_of<T>(self, borrow);
    // The prototype column is optional; a history without it gives None rather than an empty
    // array.
    if (!h.prototype) return Py_NewRef(Py_None);
    return int64_array(*h.prototype);  // the none value reads as -1
}

template <class T>
PyObject* to_scipy_linkage_body(PyObject* self) {
    std::optional<SharedBorrow> borrow;
    return scipy_linkage_array(history_of<T>(self, borrow));
}

template <class T>
PyObject* cut_by_number_of_clusters_body(PyObject* self, const Args& a) {
    std::optional<SharedBorrow> borrow;
    const MergeHistory<T>& h = history_of<T>(self, borrow);
    const uint64_t k = a.convert(0, to_u64);
    // The result holds one label per point of the history, computed by cutting the tree into k
    // clusters.
    return labels_array(hierarchical::cut_by_number_of_clusters(h, k));
}

template <class T>
PyObject* cut_by_height_body(PyObject* self, const Args& a) {
    std::optional<SharedBorrow> borrow;
    const MergeHistory<T>& h = history_of<T>(self, borrow);
    // The threshold is read as a 64-bit float and then narrowed to T, so for MergeHistoryF32 a
    // value such as 0.1 is compared in its rounded float form.
    const T threshold = static_cast<T>(a.convert(0, to_f64));
    return labels_array(hierarchical::cut_by_height(h, threshold));
}

template <class T>
Py_ssize_t length_body(PyObject* self) {
    // The length slot must not let a C++ exception escape to Python; guarded returns -1, the value
    // CPython's length protocol reads as failure.
    return guarded<Py_ssize_t>(-1, [&] {
        std::optional<SharedBorrow> borrow;
        return static_cast<Py_ssize_t>(history_of<T>(self, borrow).rows());
    });
}

// The nine methods of one class.
#define VESK_MERGE_HISTORY_METHODS(T, suffix, cls)                                                                    \
    VESK_METHOD(row_##suffix, cls, "row", "$self, idx", "", &row_body<T>);                                            \
    VESK_METHOD_NOARGS(idx1_##suffix, cls, "idx1", "$self", "",                                                       \
                       (&id_column_body<T, &MergeHistory<T>::idx1>));                                                  \
    VESK_METHOD_NOARGS(idx2_##suffix, cls, "idx2", "$self", "",                                                       \
                       (&id_column_body<T, &MergeHistory<T>::idx2>));                                                  \
    VESK_METHOD_NOARGS(distance_##suffix, cls, "distance", "$self", "", &distance_body<T>);                            \
    VESK_METHOD_NOARGS(size_##suffix, cls, "size", "$self", "", (&id_column_body<T, &MergeHistory<T>::size>));         \
    VESK_METHOD_NOARGS(prototype_##suffix, cls, "prototype", "$self", "", &prototype_body<T>);                         \
    VESK_METHOD_NOARGS(to_scipy_linkage_##suffix, cls, "to_scipy_linkage", "$self", "", &to_scipy_linkage_body<T>);    \
    VESK_METHOD(cut_k_##suffix, cls, "cut_by_number_of_clusters", "$self, k", "", &cut_by_number_of_clusters_body<T>); \
    VESK_METHOD(cut_h_##suffix, cls, "cut_by_height", "$self, threshold", "", &cut_by_height_body<T>);                 \
    ClassSpec describe_##suffix() {                                                                                    \
        ClassSpec spec = record_class_spec<MergeHistory<T>>(                                                           \
            cls, nullptr,                                                                                              \
            {&row_##suffix, &idx1_##suffix, &idx2_##suffix, &distance_##suffix, &size_##suffix, &prototype_##suffix,   \
             &to_scipy_linkage_##suffix, &cut_k_##suffix, &cut_h_##suffix});                                          \
        spec.length = &length_body<T>;                                                                                 \
        return spec;                                                                                                   \
    }                                                                                                                  \
    VESK_RECORD_CLASS(suffix, cls)

// Each expansion defines the nine method objects, describe_<suffix> with the length slot, and,
// through VESK_RECORD_CLASS, the class object class_<suffix> that merge_history_class returns
// below.
VESK_MERGE_HISTORY_METHODS(float, f32, "MergeHistoryF32")
VESK_MERGE_HISTORY_METHODS(double, f64, "MergeHistoryF64")

}  // namespace

// Only float and double are specialised; asking for another element type fails at link time.
template <>
ClassObject& merge_history_class<float>() { return class_f32; }
template <>
ClassObject& merge_history_class<double>() { return class_f64; }

template <class T>
PyObject* wrap_merge_history(MergeHistory<T>&& history) {
    // Clearing n means the wrapped record always holds 0 for it, whatever the algorithm left
    // there.
    history.n = 0;
    return wrap_record(merge_history_class<T>(), std::move(history));
}

// Fills a flat row-major buffer of rows × 4 values: row r occupies z[4r] to z[4r+3], so row 2 is
// z[8..11]. Ids and sizes are converted to T, so in float32 any value above 2^24 is rounded; for
// example, 16777217 becomes 16777216.
template <class T>
PyObject* scipy_linkage_array(const MergeHistory<T>& h) {
    const size_t rows = h.rows();
    // An empty history gives a 0 × 4 array.
    std::vector<T> z(rows * 4, T(0));
    for (size_t r = 0; r < rows; ++r) {
        z[4 * r] = static_cast<T>(h.idx1[r]);
        z[4 * r + 1] = static_cast<T>(h.idx2[r]);
        z[4 * r + 2] = h.distance[r];
        z[4 * r + 3] = static_cast<T>(h.size[r]);
    }
    return to_numpy(std::move(z), {static_cast<intptr_t>(rows), 4});
}

// These explicit instantiations let the header's declarations link for both element types.
template PyObject* scipy_linkage_array<float>(const MergeHistory<float>&);
template PyObject* scipy_linkage_array<double>(const MergeHistory<double>&);
template PyObject* wrap_merge_history<float>(MergeHistory<float>&&);
template PyObject* wrap_merge_history<double>(MergeHistory<double>&&);

}  // namespace vesk::py
