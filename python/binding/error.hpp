// PyError: the error value every Python body raises (as a C++ exception).
//
// Lazy errors hold an exception class and a message and create no Python
// object until raised; normalized errors hold an exception object taken from
// the interpreter. Bodies throw PyError; the boundary raises it.
#pragma once

#include <Python.h>

#include <string>

namespace vesk::py {

class PyError {
public:
    // Lazy error of a built-in exception class with a message.
    PyError(PyObject* type, std::string message);
    // Takes the interpreter's pending exception (SystemError when none is set).
    static PyError fetch();
    // Takes over a reference to an exception object.
    static PyError from_object(PyObject* exception);
    // "'T' object is not an instance of 'C'" ("'None' is not an instance of 'C'").
    static PyError cast(PyObject* object, const char* target);

    PyError(PyError&& other) noexcept;
    PyError& operator=(PyError&& other) noexcept;
    PyError(const PyError&) = delete;
    PyError& operator=(const PyError&) = delete;
    ~PyError();

    // Makes this error the interpreter's current exception.
    void raise() const;
    // True when the error is of exactly this class (no subclass).
    bool is_exactly(PyObject* type) const;
    // str() of the exception value (creates the value for a lazy error).
    std::string message() const;
    // The exception's __cause__ (new reference or nullptr).
    PyObject* cause() const;

private:
    PyError() = default;
    PyObject* type_ = nullptr;   // owned
    std::string message_;
    PyObject* value_ = nullptr;  // owned, normalized errors only
};

[[noreturn]] inline void throw_value_error(std::string m) { throw PyError(PyExc_ValueError, std::move(m)); }
[[noreturn]] inline void throw_runtime_error(std::string m) { throw PyError(PyExc_RuntimeError, std::move(m)); }
[[noreturn]] inline void throw_type_error(std::string m) { throw PyError(PyExc_TypeError, std::move(m)); }
[[noreturn]] inline void throw_index_error(std::string m) { throw PyError(PyExc_IndexError, std::move(m)); }

// Throws the interpreter's pending error if `object` is null; returns it otherwise.
inline PyObject* check(PyObject* object) {
    if (!object) throw PyError::fetch();
    return object;
}

// An interpreter constructor that returned null while building a result:
// its pending error (MemoryError, nearly always) ends the call as it is. A
// null with no error set is a fault.
[[noreturn]] void null_object_fault();
inline PyObject* check_new(PyObject* object) {
    if (!object) null_object_fault();
    return object;
}

}  // namespace vesk::py
