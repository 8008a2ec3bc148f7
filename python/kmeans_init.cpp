// resolve_init: the init attribute of KMeansParams as an InitMethod. A name
// selects a seeding with a freshly seeded generator; a (k, d) row-major
// array of the element type gives fixed centres, copied.
#include <Python.h>

#include <cstring>
#include <string>

#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "kmeans.hpp"

namespace vesk::py {

template <class T>
InitMethod<T> resolve_init(PyObject* init, uint64_t k, uint64_t d, std::optional<uint64_t> seed) {
    const uint64_t s = seed.value_or(0);  // an absent seed is seed 0: runs are repeatable
    try {
        if (!init) return parse_init_method<T>("random", s);
        if (PyUnicode_Check(init)) {
            Py_ssize_t size = 0;
            if (const char* text = PyUnicode_AsUTF8AndSize(init, &size))
                return parse_init_method<T>(std::string_view(text, static_cast<size_t>(size)), s);
            PyErr_Clear();  // lone surrogates: not a usable string
            throw_value_error("init must be a string or a 2D numpy array");
        }
    } catch (const InitChoiceError& e) {
        throw_value_error(e.text);
    }

    ArrayView<T> a;
    try {
        a = borrow_array<T>(init, 2);
    } catch (PyError&) {
        throw_value_error("init must be a string or a 2D numpy array");
    }
    const uint64_t r = a.view.rows;
    const uint64_t c = a.view.cols;
    if (r != k || c != d)
        throw_value_error("init array must have shape (k, d) = (" + std::to_string(k) + ", " + std::to_string(d) +
                          "), got (" + std::to_string(r) + ", " + std::to_string(c) + ")");
    init_kind::Fixed<T> fixed{Matrix<T>(k, d)};
    if (k > 0 && d > 0) {
        const auto size = static_cast<ptrdiff_t>(sizeof(T));
        const bool row_major = (d == 1 || a.byte_strides[1] == size) &&
                               (k == 1 || a.byte_strides[0] == static_cast<ptrdiff_t>(d) * size);
        if (!row_major) throw_value_error("init array must be contiguous and owned by numpy");
        std::memcpy(fixed.centers.values.data(), a.bytes, k * d * sizeof(T));
    }
    return fixed;
}

template InitMethod<float> resolve_init<float>(PyObject*, uint64_t, uint64_t, std::optional<uint64_t>);
template InitMethod<double> resolve_init<double>(PyObject*, uint64_t, uint64_t, std::optional<uint64_t>);

}  // namespace vesk::py
