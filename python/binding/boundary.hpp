// The boundary between the interpreter and the module's bodies.
//
// Every entry point passes through `Entry`, which keeps the calling thread's
// lock depth and releases references dropped while no thread held the
// interpreter; the outcome of a body (its value, a PyError or an internal
// fault) becomes a return value or a raised exception in `raise_current`.
#pragma once

#include <Python.h>

namespace vesk::py {

// Number of boundary entries the thread is inside; 0 outside any call,
// negative while attaching to the interpreter is forbidden.
int& lock_depth();

// Releases a reference now when this thread is inside a boundary entry,
// otherwise queues it for the next entry on any thread.
void release_ref(PyObject* object);

// Scope of one boundary entry.
class Entry {
public:
    Entry();
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
};

// Releases the queued references (taken under their mutex, released outside it).
void drain_pending_releases();

// Converts the exception being handled (inside a catch block) into the
// interpreter's current exception: PyError as itself, std::bad_alloc as
// MemoryError, every other exception as the panic exception.
void raise_current() noexcept;

// The panic exception class (derived from BaseException), created on first use.
PyObject* panic_exception_type();

// Runs f with the interpreter lock released (the thread's lock depth is 0
// meanwhile, so nothing on it attaches as if it held the lock), then takes
// the lock back, also when f throws. Returns what f returns.
template <class F>
auto without_interpreter_lock(F&& f) -> decltype(f()) {
    int& depth = lock_depth();
    const int saved = depth;
    depth = 0;
    PyThreadState* state = PyEval_SaveThread();
    struct Retake {
        PyThreadState* state;
        int& depth;
        int saved;
        ~Retake() {
            PyEval_RestoreThread(state);
            depth = saved;
            drain_pending_releases();
        }
    } retake{state, depth, saved};
    return f();
}

// Whether the calling thread's thread-local blocks (ours and the C++
// runtime's) are there. A thread's first entry allocates them, after
// showing that the memory for them is there: the C library allocates them
// on first use and ends the process when it cannot. False when it is not.
bool thread_locals_ready() noexcept;

// Runs `body` inside an entry; returns its value or `on_error` with the
// exception set (MemoryError on a thread whose thread-local blocks cannot
// be allocated).
template <class Result, class Body>
Result guarded(Result on_error, Body&& body) noexcept {
    if (!thread_locals_ready()) {
        PyErr_NoMemory();
        return on_error;
    }
    Entry entry;
    try {
        return body();
    } catch (...) {
        raise_current();
        return on_error;
    }
}

}  // namespace vesk::py
