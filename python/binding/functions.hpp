// Module functions: each family file declares its bodies with VESK_FUNCTION;
// the module's exec step creates the function objects from the catalogue,
// in catalogue order, for every record that has a body.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "binding/args.hpp"
#include "binding/boundary.hpp"

namespace vesk::py {

using FastBody = PyObject* (*)(const Args&);
using NoArgsBody = PyObject* (*)();

struct FunctionSlot {
    const char* record;         // the record name, e.g. "lloyd_f64"
    FastBody fast = nullptr;    // fast call with keywords ...
    NoArgsBody noargs = nullptr;  // ... or no arguments
    PyCFunction entry = nullptr;  // the trampoline
    // Filled once from the catalogue by the exec step.
    ArgumentSpec spec;
    std::string doc;
    PyMethodDef def{};
};

bool register_slot(FunctionSlot* slot);
FunctionSlot* find_slot(std::string_view record);

template <FunctionSlot* S>
PyObject* fast_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        Args bound(S->spec, args, nargs, kwnames);
        return S->fast(bound);
    });
}

template <FunctionSlot* S>
PyObject* noargs_trampoline(PyObject*, PyObject*) {
    return guarded<PyObject*>(nullptr, [] { return S->noargs(); });
}

}  // namespace vesk::py

#define VESK_CONCAT_(a, b) a##b
#define VESK_CONCAT(a, b) VESK_CONCAT_(a, b)

// Declares the body of the module function `record` (a fast-call body
// PyObject*(const Args&)).
#define VESK_FUNCTION(record, body)                                                                   \
    namespace {                                                                                       \
    ::vesk::py::FunctionSlot VESK_CONCAT(slot_, record){                                              \
        #record, body, nullptr,                                                                       \
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(                                   \
            &::vesk::py::fast_trampoline<&VESK_CONCAT(slot_, record)>))};                             \
    const bool VESK_CONCAT(registered_, record) = ::vesk::py::register_slot(&VESK_CONCAT(slot_, record)); \
    }

// Declares the body of a module function without arguments.
#define VESK_FUNCTION_NOARGS(record, body)                                                            \
    namespace {                                                                                       \
    ::vesk::py::FunctionSlot VESK_CONCAT(slot_, record){                                              \
        #record, nullptr, body,                                                                       \
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(                                   \
            &::vesk::py::noargs_trampoline<&VESK_CONCAT(slot_, record)>))};                           \
    const bool VESK_CONCAT(registered_, record) = ::vesk::py::register_slot(&VESK_CONCAT(slot_, record)); \
    }
