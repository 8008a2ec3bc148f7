/*
 * Reads 1-D vectors for the evaluation measures. An aligned array is viewed in place by its
 * element stride, and a misaligned one is copied. It also fills result dicts, which each setter
 * extends until release hands the dict over.
 */
#include "evaluation_args.hpp"

#include <cstring>

#include "binding/numpy.hpp"

namespace vesk::py {

template <class T>
VectorArgument<T> vector_argument(const Args& a, size_t i) {
    const ArrayView<T> array = a.convert(i, [](PyObject* o) { return borrow_array<T>(o, 1); });
    VectorArgument<T> out;
    const size_t n = array.view.cols;
    if (array.aligned) {
        out.values = {array.view.data, array.view.col_stride, n};
        return out;
    }
    out.copy.resize(n);
    // Uses memcpy at byte offsets because the data or the strides do not allow reading through a T
    // pointer, and the stride need not be a whole number of elements.
    for (size_t k = 0; k < n; ++k)
        std::memcpy(&out.copy[k], array.bytes + static_cast<ptrdiff_t>(k) * array.byte_strides[1], sizeof(T));
    out.values = {out.copy.data(), 1, n};
    return out;
}

template VectorArgument<int64_t> vector_argument<int64_t>(const Args&, size_t);
template VectorArgument<double> vector_argument<double>(const Args&, size_t);
template VectorArgument<uint8_t> vector_argument<uint8_t>(const Args&, size_t);

ResultDict::ResultDict() : dict_(check_new(PyDict_New())) {}

void ResultDict::set_object(const char* key, PyObject* owned) {
    // Taken into a Ref first, so the new value is released even if insertion fails; the dict keeps
    // a reference of its own.
    Ref value(owned);
    if (PyDict_SetItemString(dict_.get(), key, value.get()) < 0) throw PyError::fetch();
}

void ResultDict::set(const char* key, double value) { set_object(key, check_new(PyFloat_FromDouble(value))); }

void ResultDict::set_count(const char* key, uint64_t value) {
    set_object(key, check_new(PyLong_FromUnsignedLongLong(value)));
}

PyObject* ResultDict::release() { return dict_.release(); }

}  // namespace vesk::py
