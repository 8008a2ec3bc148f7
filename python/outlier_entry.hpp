// The one body behind the detector functions. Each function is a row of a
// table (see outlier.cpp): its parameter kinds after `data`, in signature
// order; the detector run; and whether a call will search its index.
//
// The body converts `data`, then every parameter in signature order (a
// distance name only as a str, an index as a shared borrow), then resolves
// the names (the distance through the metric table) in the same order; an
// index the call will search is checked against the data and the metric
// before the worker starts. The detector runs on a worker thread that
// Ctrl-C can stop, and its OutlierResult becomes the tuple (scores, meta).
//
// A parameter kind K provides State<T> with
//   static State convert(const Args&, size_t position);
//   void resolve();                                  // names, after all conversions
//   void resolve_option();                           // optional: option names, after resolve
//   void apply(outlier::DetectorInput<T>&) const;    // distance and index
//   std::tuple<...> job_args() const;                // what the run receives
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/args.hpp"
#include "binding/classes.hpp"
#include "binding/functions.hpp"
#include "binding/interruptible.hpp"
#include "binding/numpy.hpp"
#include "distance_arg.hpp"
#include "outlier/frame.hpp"
#include "outlier_result.hpp"
#include "search_index_arg.hpp"

namespace vesk::py::outlier_parameter {

// A value converted once and handed to the run as it is.
template <class V>
struct Value {
    V value;
    void resolve() {}
    template <class T>
    void apply(outlier::DetectorInput<T>&) const {}
    std::tuple<V> job_args() const { return {value}; }
};

// An unsigned 64-bit count (k, sizes).
struct Count {
    template <class T>
    struct State : Value<uint64_t> {
        static State convert(const Args& a, size_t i) { return {{a.convert(i, to_u64)}}; }
    };
};

// A float kept in double precision for both element types.
struct Real {
    template <class T>
    struct State : Value<double> {
        static State convert(const Args& a, size_t i) { return {{a.convert(i, to_f64)}}; }
    };
};

// A float rounded to the element type.
struct Element {
    template <class T>
    struct State : Value<T> {
        static State convert(const Args& a, size_t i) { return {{static_cast<T>(a.convert(i, to_f64))}}; }
    };
};

// None or left out: no seed; else an unsigned 64-bit integer.
struct Seed {
    template <class T>
    struct State : Value<std::optional<uint64_t>> {
        static State convert(const Args& a, size_t i) {
            if (!a.given(i)) return {{std::nullopt}};
            return {{a.convert(i, to_u64)}};
        }
    };
};

// The distance name: a str at conversion, a metric once resolved.
struct DistanceName {
    template <class T>
    struct State {
        PyObject* name = nullptr;
        const DistanceMetric<T>* metric = nullptr;

        static State convert(const Args& a, size_t i) {
            a.convert(i, to_str);
            return {a[i]};
        }
        void resolve() { metric = &distance_from_name<T>(name); }
        void apply(outlier::DetectorInput<T>& in) const { in.metric = metric; }
        std::tuple<> job_args() const { return {}; }
    };
};

// The keyword-only SearchIndex, borrowed shared for the whole call.
struct Index {
    template <class T>
    struct State {
        const search::SearchIndex* index = nullptr;
        SharedBorrow borrow;

        static State convert(const Args& a, size_t i) {
            auto* instance =
                a.convert(i, [](PyObject* o) { return instance_of<search::SearchIndex>(o, search_index_class()); });
            return {&instance->record, SharedBorrow(instance->borrow_count)};
        }
        void resolve() {}
        void apply(outlier::DetectorInput<T>& in) const { in.index = index; }
        std::tuple<> job_args() const { return {}; }
    };
};

}  // namespace vesk::py::outlier_parameter

namespace vesk::py {

// Refuses, before any work, an index the kNN searches of a detector cannot
// serve for `in`: the check_search_index cases, and data of another shape
// than the index was built on.
template <class T>
void check_detector_index(const outlier::DetectorInput<T>& in, IndexUse use = IndexUse::knn) {
    check_search_index<T>(*in.index, use, in.metric ? std::optional(in.metric->kind()) : std::nullopt);
    check_index_shape<T>(*in.index, in.rows);
}

template <class S>
void resolve_option(S& state) {
    if constexpr (requires { state.resolve_option(); }) state.resolve_option();
}

template <class T, class Entry, class... K, size_t... I>
PyObject* outlier_entry_with(const Args& a, std::tuple<K...>*, std::index_sequence<I...>) {
    const ArrayView<T> array = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    // Braced initialisation converts in signature order.
    std::tuple<typename K::template State<T>...> states{K::template State<T>::convert(a, 1 + I)...};
    Matrix<T> storage;
    outlier::DetectorInput<T> input;
    input.rows = row_major(array, storage);
    (std::get<I>(states).resolve(), ...);
    // Option names (kernels, distributions) are parsed after the distance.
    (resolve_option(std::get<I>(states)), ...);
    (std::get<I>(states).apply(input), ...);
    const auto args = std::tuple_cat(std::get<I>(states).job_args()...);
    if constexpr (!std::is_null_pointer_v<std::decay_t<decltype(Entry::will_search)>>) {
        if (std::apply([&](auto... p) { return Entry::will_search(input.n(), p...); }, args))
            check_detector_index(input, Entry::index_use);
    }
    auto result = run_interruptible(
        [&] { return std::apply([&](auto... p) { return Entry::template run<T>(input, p...); }, args); });
    return outlier_result_to_python(std::move(result));
}

template <class T, class Entry>
PyObject* outlier_entry(const Args& a) {
    using Kinds = typename Entry::parameters;
    return outlier_entry_with<T, Entry>(a, static_cast<Kinds*>(nullptr),
                                        std::make_index_sequence<std::tuple_size_v<Kinds>>{});
}

}  // namespace vesk::py

// One row of the table: the Python family `name` (registered as name_f32
// and name_f64) runs vesk::outlier::detector<T>; `will_search(n, job
// arguments...)` tells whether a call searches its index (nullptr for
// families without one); the parameter kinds follow.
#define VESK_OUTLIER_FUNCTION(name, detector, search_rule, ...) \
    VESK_OUTLIER_FUNCTION_USING(knn, name, detector, search_rule __VA_OPT__(, ) __VA_ARGS__)

// The same for a family whose searches are range searches (`use` range).
#define VESK_OUTLIER_FUNCTION_USING(use, name, detector, search_rule, ...)                       \
    namespace vesk::py::outlier_entries {                                                        \
    struct name {                                                                                \
        using parameters = std::tuple<__VA_ARGS__>;                                              \
        static constexpr IndexUse index_use = IndexUse::use;                                     \
        template <class T>                                                                       \
        static constexpr auto run = &::vesk::outlier::detector<T>;                               \
        static constexpr auto will_search = search_rule;                                         \
    };                                                                                           \
    }                                                                                            \
    VESK_FUNCTION(name##_f32, (&::vesk::py::outlier_entry<float, ::vesk::py::outlier_entries::name>))  \
    VESK_FUNCTION(name##_f64, (&::vesk::py::outlier_entry<double, ::vesk::py::outlier_entries::name>))
