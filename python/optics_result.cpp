// OpticsResultF32 and OpticsResultF64: five readers that return fresh
// copies of the record's vectors, and extract_xi. No constructor: instances
// come only from optics_f32 and optics_f64.
#include "optics_result.hpp"

#include <Python.h>

#include <cstdint>
#include <vector>

#include "binding/args.hpp"
#include "binding/numpy.hpp"
#include "binding/record_class.hpp"
#include "cluster/optics.hpp"
#include "cluster/optics_xi.hpp"

namespace vesk::py {
namespace {

// The record is fetched under a shared borrow, and the member pointer picks one vector. A vector
// of uint64_t is returned as an int64 array, and any other vector keeps its element type.
template <class T, class Field>
PyObject* read_field(PyObject* self, Field field) {
    // The borrow lives in this optional and is held until the function returns.
    std::optional<SharedBorrow> borrow;
    // Because `auto` deduces a value, the field is copied here. The NumPy array then owns that
    // copy and never aliases the record.
    auto values = shared_record<OpticsResult<T>>(self, optics_result_class<T>(), borrow).*field;
    // The result is one-dimensional, with length equal to the field's size.
    const auto n = static_cast<intptr_t>(values.size());
    if constexpr (std::is_same_v<decltype(values), std::vector<uint64_t>>)
        return to_numpy_as(std::move(values), numpy_type_of<int64_t>(), {n});
    else
        return to_numpy(std::move(values), {n});
}

// Each of the five readers binds one member pointer of OpticsResult<T> to read_field.
template <class T>
PyObject* ordering(PyObject* self) { return read_field<T>(self, &OpticsResult<T>::ordering); }
template <class T>
PyObject* reachability(PyObject* self) { return read_field<T>(self, &OpticsResult<T>::reachability); }
template <class T>
PyObject* core_distance(PyObject* self) { return read_field<T>(self, &OpticsResult<T>::core_distance); }
template <class T>
PyObject* predecessor(PyObject* self) { return read_field<T>(self, &OpticsResult<T>::predecessor); }
template <class T>
PyObject* labels(PyObject* self) { return read_field<T>(self, &OpticsResult<T>::labels); }

// xi is read as a float and rounded to T before the checks.
template <class T>
PyObject* xi_labels(PyObject* self, const Args& a) {
    // The borrow stays held for the whole of extract_xi, which reads the record in place without
    // copying it.
    std::optional<SharedBorrow> borrow;
    const OpticsResult<T>& record = shared_record<OpticsResult<T>>(self, optics_result_class<T>(), borrow);
    const double xi = a.convert(0, to_f64);
    const uint64_t min_points = a.convert(1, to_u64);
    // In the F32 class the double xi is narrowed to float here, but min_points is passed on
    // unchanged.
    std::vector<int64_t> result = extract_xi(record, static_cast<T>(xi), min_points);
    const auto n = static_cast<intptr_t>(result.size());
    return to_numpy(std::move(result), {n});
}

// Each expansion defines six method descriptors, a ClassSpec listing them, and the class object.
// The `##T` suffix keeps the f32 and f64 expansions from clashing.
#define VESK_OPTICS_METHODS(T, Class)                                                                                  \
    VESK_METHOD_NOARGS(ordering_##T, Class, "ordering", "$self",                                                       \
                       "Processing order (indices into original data array).", &ordering<T>);                         \
    VESK_METHOD_NOARGS(reachability_##T, Class, "reachability", "$self",                                               \
                       "Reachability distances in processing order index.", &reachability<T>);                        \
    VESK_METHOD_NOARGS(core_distance_##T, Class, "core_distance", "$self",                                             \
                       "Core distances per point (NaN for non-core points).", &core_distance<T>);                     \
    VESK_METHOD_NOARGS(predecessor_##T, Class, "predecessor", "$self", "Predecessor indices per point (-1 if none).", \
                       &predecessor<T>);                                                                               \
    VESK_METHOD_NOARGS(labels_##T, Class, "labels", "$self",                                                           \
                       "DBSCAN-style cluster labels from the initial OPTICS run (-1 = noise).", &labels<T>);          \
    VESK_METHOD(extract_xi_##T, Class, "extract_xi", "$self, xi, min_points",                                          \
                "Extract Xi-based cluster labels from this OPTICS result.", &xi_labels<T>);                           \
    ClassSpec describe_##T() {                                                                                         \
        return record_class_spec<OpticsResult<T>>(Class, "Pyclass wrapping OpticsResult<" #T ">",                      \
                                                  {&ordering_##T, &reachability_##T, &core_distance_##T,               \
                                                   &predecessor_##T, &labels_##T, &extract_xi_##T});                   \
    }                                                                                                                  \
    VESK_RECORD_CLASS(T, Class)

using f32 = float;
using f64 = double;
// The f32 and f64 aliases serve as T, so generated names read ordering_f32, describe_f64 and so
// on.
VESK_OPTICS_METHODS(f32, "OpticsResultF32")
VESK_OPTICS_METHODS(f64, "OpticsResultF64")

}  // namespace

// These specialisations tie each element type to its class, so shared_record checks that self is
// of the matching class.
template <>
ClassObject& optics_result_class<float>() { return class_f32; }
template <>
ClassObject& optics_result_class<double>() { return class_f64; }

}  // namespace vesk::py
