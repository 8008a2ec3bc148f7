// Binding of positional and keyword arguments, with CPython's own messages,
// and the conversions of single arguments.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/error.hpp"

namespace vesk::py {

struct Parameter {
    std::string name;
    bool required = true;
    bool keyword_only = false;
};

// What a fast-call callable accepts; parsed from its text signature.
struct ArgumentSpec {
    std::string display;                 // "lloyd_f64()" or "MergeHistoryF64.row()"
    std::vector<Parameter> parameters;   // positional ones first, then keyword-only
    size_t positional = 0;               // number of positional parameters
    size_t required_positional = 0;      // leading required positional parameters

    // Parses "data, params, gamma=1.0, *, index" ("$self" is skipped).
    static ArgumentSpec parse(std::string display, const std::string& parameter_list);
};

// A TypeError raised while converting argument `name` becomes
// "argument 'name': <message>"; any other error is returned unchanged.
PyError argument_error(const char* name, PyError error);

constexpr size_t max_parameters = 16;

// The bound arguments of one call: one borrowed object (or null) per parameter.
class Args {
public:
    Args(const ArgumentSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

    size_t size() const { return spec_->parameters.size(); }
    PyObject* operator[](size_t i) const { return slots_[i]; }
    // Present and not None.
    bool given(size_t i) const { return slots_[i] && slots_[i] != Py_None; }
    const char* name(size_t i) const { return spec_->parameters[i].name.c_str(); }

    // Converts argument i; conversion TypeErrors carry the argument's name.
    template <class Convert>
    auto convert(size_t i, Convert&& conversion) const -> decltype(conversion(nullptr)) {
        try {
            return conversion(slots_[i]);
        } catch (PyError& e) {
            throw argument_error(name(i), std::move(e));
        }
    }

private:
    const ArgumentSpec* spec_;
    std::array<PyObject*, max_parameters> slots_{};
};

// Conversions of single objects. Each throws the interpreter's error, or the
// binding layer's cast error for the wrong type.
uint64_t to_u64(PyObject* o);       // int or __index__, unsigned
int64_t to_i64(PyObject* o);        // int or __index__
double to_f64(PyObject* o);         // float, int or __float__/__index__
bool to_bool(PyObject* o);          // bool or numpy.bool_
std::string to_str(PyObject* o);    // str that encodes to UTF-8
std::optional<uint64_t> to_seed(PyObject* o);  // None is absent

}  // namespace vesk::py
