// The one body behind every dense k-means function: bind (data, params,
// extra...), borrow the array and the KMeansParams object for the whole
// call, resolve the init choice, run the job on a worker thread with the
// interpreter lock released, and convert its result.
//
// Adding a member is one registration in kmeans.cpp, e.g.
//   VESK_DENSE_KMEANS(hamerly, run_hamerly)
//   VESK_DENSE_KMEANS(kharmonic, run_kharmonic, vesk::py::ElementArg)
// where the run function is `R run(KMeansJob<T>, extra...)` and result_to_python
// has an overload for its result record R.
#pragma once

#include <Python.h>

#include <tuple>
#include <utility>

#include "binding/args.hpp"
#include "binding/classes.hpp"
#include "binding/functions.hpp"
#include "binding/interruptible.hpp"
#include "binding/numpy.hpp"
#include "kmeans.hpp"

namespace vesk::py {

// Conversions of the extra parameters that follow (data, params).
struct Float32Arg {  // a float, narrowed to float32 in both element types
    template <class T> using type = float;
    template <class T> static float convert(PyObject* o) { return static_cast<float>(to_f64(o)); }
};
struct ElementArg {  // a float, converted to the element type
    template <class T> using type = T;
    template <class T> static T convert(PyObject* o) { return static_cast<T>(to_f64(o)); }
};
struct UnsignedArg {  // an unsigned 64-bit integer
    template <class T> using type = uint64_t;
    template <class T> static uint64_t convert(PyObject* o) { return to_u64(o); }
};

template <class T, class... Extra, size_t... I>
std::tuple<typename Extra::template type<T>...> convert_extras(const Args& a, std::index_sequence<I...>) {
    // Braced initialisation converts in parameter order.
    return std::tuple<typename Extra::template type<T>...>{
        a.convert(2 + I, [](PyObject* o) { return Extra::template convert<T>(o); })...};
}

template <class T, auto Run, class... Extra>
PyObject* dense_kmeans_entry(const Args& a) {
    const ArrayView<T> data = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    auto* params = a.convert(1, [](PyObject* o) { return instance_of<KMeansParamsRecord>(o, kmeans_params_class()); });
    const SharedBorrow borrow(params->borrow_count);  // setters fail until the call returns
    auto extras = convert_extras<T, Extra...>(a, std::index_sequence_for<Extra...>{});

    // Misaligned arrays cannot be viewed by element strides: copied.
    Matrix<T> storage;
    const MatrixView<T> view = data.aligned ? data.view : row_major(data, storage);

    const KMeansParams& fields = params->record.fields;
    KMeansJob<T> job{resolve_init<T>(params->record.init.get(), fields.k, view.cols, fields.seed), view, &fields,
                     fields.k, static_cast<T>(fields.tol)};
    auto result = run_interruptible([&] {
        return std::apply([&](auto... extra) { return Run(std::move(job), extra...); }, extras);
    });
    if constexpr (requires { result.stdout_text; }) {
        if (!result.stdout_text.empty()) write_to_python_stdout(result.stdout_text);
    }
    return result_to_python(std::move(result));
}

}  // namespace vesk::py

// Registers name_f32 and name_f64 with the run function template `run`
// (in namespace vesk) and the conversions of the extra parameters.
#define VESK_DENSE_KMEANS(name, run, ...)                                                                    \
    VESK_FUNCTION(name##_f32, (&::vesk::py::dense_kmeans_entry<float, &::vesk::run<float> __VA_OPT__(, ) __VA_ARGS__>)) \
    VESK_FUNCTION(name##_f64, (&::vesk::py::dense_kmeans_entry<double, &::vesk::run<double> __VA_OPT__(, ) __VA_ARGS__>))
