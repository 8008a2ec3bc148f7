/*
 * Implements PyError, a move-only C++ exception value that carries a Python error in one of two
 * forms: a lazy one, holding an exception class and a message, or a normalized one, holding an
 * exception object taken from the interpreter. fetch and from_object build the normalized form,
 * while the public constructor and cast build the lazy form. The object owns one reference each to
 * `type_` and `value_`, and both are released on destruction or move-assignment. raise() hands the
 * error back to the interpreter, and null_object_fault turns a null result into a thrown PyError
 * or an InternalFault.
 */
#include "binding/error.hpp"

#include <utility>

#include "api/errors.hpp"
#include "binding/boundary.hpp"

namespace vesk::py {

PyError::PyError(PyObject* type, std::string message) : type_(Py_NewRef(type)), message_(std::move(message)) {}

PyError PyError::fetch() {
    PyObject* exception = PyErr_GetRaisedException();
    // Even with nothing pending, the caller still gets an error to throw, so it never has to check
    // for an empty result.
    if (!exception) return PyError(PyExc_SystemError, "attempted to fetch exception but none was set");
    return from_object(exception);
}

PyError PyError::from_object(PyObject* exception) {
    PyError e;
    // The type comes from the object itself so that is_exactly works for normalized errors too.
    // `value_` takes over the caller's reference without adding one.
    e.type_ = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exception)));
    e.value_ = exception;
    return e;
}

PyError PyError::cast(PyObject* object, const char* target) {
    if (object == Py_None) return PyError(PyExc_TypeError, std::string("'None' is not an instance of '") + target + "'");
    std::string name = "?";
    // Each lookup failure is cleared so that no stray exception stays pending, and the name falls
    // back to "?". For a list, the message reads "'list' object is not an instance of 'ndarray'".
    if (PyObject* qualname = PyType_GetQualName(Py_TYPE(object))) {
        if (const char* text = PyUnicode_AsUTF8(qualname)) name = text;
        else PyErr_Clear();
        Py_DECREF(qualname);
    } else {
        PyErr_Clear();
    }
    return PyError(PyExc_TypeError, "'" + name + "' object is not an instance of '" + target + "'");
}

PyError::PyError(PyError&& o) noexcept
    : type_(std::exchange(o.type_, nullptr)), message_(std::move(o.message_)), value_(std::exchange(o.value_, nullptr)) {}

PyError& PyError::operator=(PyError&& o) noexcept {
    if (this != &o) {
        // The references held before are released, and the source is left null so its destructor
        // releases nothing.
        release_ref(std::exchange(type_, std::exchange(o.type_, nullptr)));
        release_ref(std::exchange(value_, std::exchange(o.value_, nullptr)));
        message_ = std::move(o.message_);
    }
    return *this;
}

PyError::~PyError() {
    release_ref(type_);
    release_ref(value_);
}

void PyError::raise() const {
    if (value_) {
        // A new reference is needed because raise() is const and may run again, while the
        // interpreter takes over the reference it is given.
        PyErr_SetRaisedException(Py_NewRef(value_));
        return;
    }
    if (!type_) throw InternalFault("PyError holds no exception");
    // The public constructor accepts any object as the class, so it is checked here before use.
    if (!PyType_Check(type_) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type_),
                                                   reinterpret_cast<PyTypeObject*>(PyExc_BaseException))) {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
        return;
    }
    // "replace" keeps invalid UTF-8 bytes from failing the decode. If decoding still fails, its
    // own pending error is what the caller sees.
    PyObject* text = PyUnicode_DecodeUTF8(message_.data(), static_cast<Py_ssize_t>(message_.size()), "replace");
    if (!text) return;
    PyErr_SetObject(type_, text);
    Py_DECREF(text);
}

// Pointer identity, so a subclass never matches.
bool PyError::is_exactly(PyObject* type) const { return type_ == type; }

std::string PyError::message() const {
    // A lazy error returns its stored text directly.
    if (!value_) return message_;
    PyObject* s = PyObject_Str(value_);
    if (!s) { PyErr_Clear(); return "<exception str() failed>"; }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(s, &size);
    std::string out = text ? std::string(text, static_cast<size_t>(size)) : std::string();
    if (!text) PyErr_Clear();
    Py_DECREF(s);
    return out;
}

PyObject* PyError::cause() const {
    // A lazy error has no cause.
    if (!value_) return nullptr;
    return PyException_GetCause(value_);
}

void null_object_fault() {
    if (PyErr_Occurred()) throw PyError::fetch();
    throw InternalFault("PyObject pointer is null");
}

}  // namespace vesk::py
