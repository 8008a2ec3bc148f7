// Argument reading shared by the evaluation measures: one-dimensional
// vectors of an exact element type, and result dictionaries.
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/ref.hpp"
#include "evaluation/strided.hpp"

namespace vesk::py {

// Argument i as a 1-D NumPy array of exactly element type T, any strides.
// The values are read in place; only a misaligned array is copied.
template <class T>
struct VectorArgument {
    std::vector<T> copy;
    Strided<T> values;
};

template <class T>
VectorArgument<T> vector_argument(const Args& a, size_t i);

// A new dict, filled in insertion order by `set`.
class ResultDict {
public:
    ResultDict();
    void set(const char* key, double value);
    void set_count(const char* key, uint64_t value);
    void set_object(const char* key, PyObject* owned);
    PyObject* release();

    // A dict of float fields of a result record, in the order given.
    template <class Record>
    static PyObject* of(const Record& record, std::initializer_list<std::pair<const char*, double Record::*>> fields) {
        ResultDict d;
        for (const auto& [key, field] : fields) d.set(key, record.*field);
        return d.release();
    }

private:
    Ref dict_;
};

}  // namespace vesk::py
