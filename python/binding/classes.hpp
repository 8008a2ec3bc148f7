// The machinery of the module's classes: heap types named "builtins.X"
// created once per process, instances that hold a record by value with an
// atomic borrow counter, method trampolines and the class registry.
#pragma once

#include <Python.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "api/errors.hpp"
#include "binding/args.hpp"
#include "binding/boundary.hpp"
#include "binding/error.hpp"

namespace vesk::py {

// --- instances ---------------------------------------------------------------

template <class Record>
struct Instance {
    PyObject_HEAD
    std::atomic<Py_ssize_t> borrow_count;  // n shared borrows, -1 exclusive
    Record record;
};

// A shared borrow of an instance, held for the length of a call.
class SharedBorrow {
public:
    explicit SharedBorrow(std::atomic<Py_ssize_t>& count);
    ~SharedBorrow() { if (count_) count_->fetch_sub(1); }
    SharedBorrow(SharedBorrow&& o) noexcept : count_(std::exchange(o.count_, nullptr)) {}
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;

private:
    std::atomic<Py_ssize_t>* count_;
};

// The exclusive borrow a setter takes.
class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(std::atomic<Py_ssize_t>& count);
    ~ExclusiveBorrow() { count_->store(0); }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

private:
    std::atomic<Py_ssize_t>* count_;
};

// --- class objects -----------------------------------------------------------

struct MethodSlot;

// What a class is made of; the family that owns the record fills it in.
struct ClassSpec {
    const char* name;                // "MergeHistoryF64"
    const char* doc = nullptr;       // full docstring, or null for none
    int basicsize = 0;
    destructor dealloc = nullptr;
    newfunc constructor = nullptr;   // only KMeansParams can be instantiated
    lenfunc length = nullptr;
    std::vector<MethodSlot*> methods;
    PyGetSetDef* properties = nullptr;
};

// The class object, created on first request (RuntimeError
// "An error occurred while initializing class X" on failure).
class ClassObject {
public:
    explicit ClassObject(ClassSpec (*describe)());
    PyObject* get();         // borrowed; throws PyError
    const char* name();

private:
    ClassSpec (*describe_)();
    std::once_flag once_;
    PyObject* type_ = nullptr;
    std::string error_;
    ClassSpec spec_;
    std::vector<PyMethodDef> methods_;
};

bool register_class(const char* name, ClassObject* cls);
ClassObject* find_class(const std::string& name);

// Checks that `object` is an instance of `cls` (the cast error otherwise)
// and returns it.
template <class Record>
Instance<Record>* instance_of(PyObject* object, ClassObject& cls) {
    PyObject* type = cls.get();
    if (!PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(type))) throw PyError::cast(object, cls.name());
    return reinterpret_cast<Instance<Record>*>(object);
}

// A new instance that owns `record`.
template <class Record>
PyObject* wrap_record(ClassObject& cls, Record&& record) {
    PyObject* type;
    try {
        type = cls.get();
    } catch (PyError& e) {
        e.raise();
        PyErr_WriteUnraisable(nullptr);
        throw ::vesk::InternalFault(std::string("failed to create type object for `") + cls.name() + "`");
    }
    auto* tp = reinterpret_cast<PyTypeObject*>(type);
    PyObject* self = tp->tp_alloc(tp, 0);
    if (!self) throw PyError::fetch();
    auto* inst = reinterpret_cast<Instance<Record>*>(self);
    new (&inst->borrow_count) std::atomic<Py_ssize_t>(0);
    new (&inst->record) Record(std::move(record));
    return self;
}

// Deallocation of an instance: drops the record and frees the memory.
template <class Record>
void dealloc_instance(PyObject* self) {
    Entry entry;
    auto* inst = reinterpret_cast<Instance<Record>*>(self);
    inst->record.~Record();
    PyTypeObject* tp = Py_TYPE(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

// --- methods -----------------------------------------------------------------

using MethodFastBody = PyObject* (*)(PyObject* self, const Args&);
using MethodNoArgsBody = PyObject* (*)(PyObject* self);

struct MethodSlot {
    const char* class_name;
    const char* name;
    const char* parameters;       // "$self, idx"
    const char* description;      // docstring text after the signature
    MethodFastBody fast = nullptr;
    MethodNoArgsBody noargs = nullptr;
    PyCFunction entry = nullptr;
    ArgumentSpec spec;            // filled when the class is created
    std::string doc;
};

template <MethodSlot* S>
PyObject* method_fast_trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&] {
        Args bound(S->spec, args, nargs, kwnames);
        return S->fast(self, bound);
    });
}

template <MethodSlot* S>
PyObject* method_noargs_trampoline(PyObject* self, PyObject*) {
    return guarded<PyObject*>(nullptr, [&] { return S->noargs(self); });
}

}  // namespace vesk::py

#define VESK_METHOD(var, cls, name, params, description, body)                                         \
    ::vesk::py::MethodSlot var{cls, name, params, description, body, nullptr,                          \
                               reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(              \
                                   &::vesk::py::method_fast_trampoline<&var>))}

#define VESK_METHOD_NOARGS(var, cls, name, params, description, body)                                  \
    ::vesk::py::MethodSlot var{cls, name, params, description, nullptr, body,                          \
                               reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(              \
                                   &::vesk::py::method_noargs_trampoline<&var>))}
