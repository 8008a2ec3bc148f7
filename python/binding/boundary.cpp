/*
 * Keeps each thread's boundary state and turns the outcome of a body into an interpreter
 * exception. A per-thread lock depth tells whether the thread is inside an Entry. References
 * dropped outside any entry are queued under a mutex and released by the next Entry, or by
 * without_interpreter_lock once it has retaken the lock. A thread's first entry allocates its
 * thread-local blocks. raise_current maps the exception being handled to a Python exception.
 */
#include "binding/boundary.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "api/errors.hpp"
#include "api/thread_grant.hpp"
#include "binding/error.hpp"

namespace vesk::py {

namespace {

std::mutex pending_mutex;
std::vector<PyObject*> pending;        // guarded by pending_mutex
// Lets drain_pending_releases skip the mutex when nothing is queued; it is set after a push and
// cleared under the mutex during the swap.
std::atomic<bool> pending_nonempty{false};

[[noreturn]] void abort_with(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

bool thread_locals_ready() noexcept {
    // Marks the threads that have their blocks; a key, unlike a thread-local
    // variable, is read without allocating anything.
    static const struct Key {
        pthread_key_t key{};
        bool made = pthread_key_create(&key, nullptr) == 0;
    } marks;
    // A thread that is already marked is ready, and so is every thread when the key could not be
    // created.
    if (!marks.made || pthread_getspecific(marks.key)) return true;
    if (!thread_start_memory_available()) return false;
    allocate_thread_locals();
    static char marked;
    pthread_setspecific(marks.key, &marked);  // when refused, the next entry asks again
    return true;
}

int& lock_depth() {
    thread_local int depth = 0;
    return depth;
}

void release_ref(PyObject* object) {
    if (!object) return;
    // A positive depth means this thread is inside an entry and holds the interpreter, so the
    // reference can be dropped at once.
    if (lock_depth() > 0) {
        Py_DECREF(object);
        return;
    }
    std::lock_guard<std::mutex> lock(pending_mutex);
    try {
        pending.push_back(object);
    } catch (const std::bad_alloc&) {
        return;  // no room to queue it: the object is kept alive, not freed early
    }
    pending_nonempty.store(true, std::memory_order_release);
}

void drain_pending_releases() {
    if (!pending_nonempty.load(std::memory_order_acquire)) return;
    std::vector<PyObject*> taken;
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        // Swapping keeps the mutex held only briefly; the decrements, which can run finalizers,
        // happen after it is released.
        taken.swap(pending);
        pending_nonempty.store(false, std::memory_order_release);
    }
    for (PyObject* object : taken) Py_DECREF(object);
}

Entry::Entry() {
    int& depth = lock_depth();
    // A negative depth forbids entering, and -1 selects the __traverse__ wording of the message.
    if (depth < 0) {
        abort_with(depth == -1
                       ? "Attaching a thread to the interpreter is prohibited while a __traverse__ implementation is running."
                       : "Attaching a thread to the interpreter is currently prohibited.");
    }
    ++depth;
    // Releases queued by any thread run as soon as some thread next enters.
    drain_pending_releases();
}

Entry::~Entry() { --lock_depth(); }

PyObject* panic_exception_type() {
    // Created once per process by a static initializer; a failure aborts, since there is not yet a
    // type through which to report it.
    static PyObject* type = [] {
        PyObject* t = PyErr_NewExceptionWithDoc(
            "revuvu.PanicException",
            "An internal fault of the revuvu extension; derives from BaseException.",
            PyExc_BaseException, nullptr);
        if (!t) abort_with("Failed to initialize new exception type.");
        return t;
    }();
    return type;
}

namespace {

void raise_panic(const char* text) {
    PyObject* type = panic_exception_type();
    // Invalid UTF-8 in the message is replaced rather than failing the decode.
    PyObject* message = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::char_traits<char>::length(text)), "replace");
    if (!message) return;  // the decoding error stays set
    PyObject* args = PyTuple_Pack(1, message);
    Py_DECREF(message);
    if (!args) return;
    PyErr_SetObject(type, args);
    Py_DECREF(args);
}

}  // namespace

void raise_current() noexcept {
    try {
        // Must run inside a catch block, because the bare rethrow takes the exception being
        // handled; a ComputeError becomes a RuntimeError carrying its text.
        throw;
    } catch (const PyError& error) {
        error.raise();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const ComputeError& failure) {
        PyError(PyExc_RuntimeError, failure.what()).raise();
    } catch (const std::exception& fault) {
        raise_panic(fault.what());
    } catch (...) {
        raise_panic("internal fault without a message");
    }
}

}  // namespace vesk::py
