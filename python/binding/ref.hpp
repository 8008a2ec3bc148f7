// Owned Python reference, released through the boundary's release rule.
#pragma once

#include <Python.h>

#include <utility>

#include "binding/boundary.hpp"

namespace vesk::py {

// Holds at most one reference. A move hands it over and leaves the source empty, and copies are
// deleted, so the reference it holds is released at most once, by reset or by the destructor.
class Ref {
public:
    Ref() = default;
    // Takes over a new reference.
    explicit Ref(PyObject* owned) : p_(owned) {}
    // Takes a reference of its own, and null stays null, so releasing this Ref never uses up the
    // caller's reference.
    static Ref borrow(PyObject* borrowed) { Py_XINCREF(borrowed); return Ref(borrowed); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept { if (this != &o) { reset(); p_ = std::exchange(o.p_, nullptr); } return *this; }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { reset(); }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() { if (p_) release_ref(std::exchange(p_, nullptr)); }

private:
    PyObject* p_ = nullptr;
};

}  // namespace vesk::py
