// run_interruptible: runs a long computation on a worker thread of its own
// while the calling thread, which holds the interpreter lock, gives the lock
// up in waits of at most 10 ms and runs the interpreter's signal check in
// between. A signal whose handler raises (Ctrl-C) cancels the computation
// through the call's own cancel token; the call then raises the handler's
// exception once the worker has stopped.
//
// The job's value is returned; a ComputeError raised by the job becomes
// RuntimeError with its text, std::bad_alloc MemoryError, and any other
// exception RuntimeError "worker thread panicked".
#pragma once

#include <Python.h>

#include <cstddef>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "api/errors.hpp"
#include "api/function_ref.hpp"
#include "api/interrupt.hpp"
#include "binding/error.hpp"

namespace vesk::py {

// How the worker ended.
enum class WorkerEnd { value, error_text, out_of_memory, fault };

// Runs `job` on a worker thread (2 MiB stack) under a cancel token of its
// own and waits for it as described above; returns how the job ended and
// fills `error` for an error text. Throws the handler's PyError on an
// interrupt. Never returns or throws while the worker still runs.
WorkerEnd run_on_worker(FunctionRef<void()> job, std::string& error);

template <class F>
auto run_interruptible(F&& job) -> decltype(job()) {
    using R = decltype(job());
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::string error;
    WorkerEnd end = run_on_worker(
        [&] {
            if constexpr (std::is_void_v<R>) {
                job();
                value.emplace(true);
            } else {
                value.emplace(job());
            }
        },
        error);
    switch (end) {
        case WorkerEnd::value:
            if constexpr (std::is_void_v<R>) return;
            else return std::move(*value);
        case WorkerEnd::error_text: throw PyError(PyExc_RuntimeError, std::move(error));
        case WorkerEnd::out_of_memory: throw std::bad_alloc();  // MemoryError at the boundary
        case WorkerEnd::fault: break;
    }
    throw PyError(PyExc_RuntimeError, "worker thread panicked");
}

// A computation on the calling thread that keeps the interpreter lock and
// polls for signals from its loops (check_interrupt): a cancel token of its
// own, and the exception a signal handler raises kept so that the call
// raises it (normally KeyboardInterrupt) instead of an error text.
class PollingCall {
public:
    PollingCall();
    ~PollingCall();
    PollingCall(const PollingCall&) = delete;
    PollingCall& operator=(const PollingCall&) = delete;

    // Throws the kept exception, if a handler raised one.
    void raise_kept_exception();

private:
    InterruptScope scope_;
    PyObject* kept_ = nullptr;
    PyObject** saved_;
};

// Runs f on the calling thread as a PollingCall; a computation stopped by a
// signal raises the handler's exception.
template <class F>
auto run_polling(F&& f) -> decltype(f()) {
    PollingCall call;
    try {
        return f();
    } catch (const ComputeError&) {
        call.raise_kept_exception();
        throw;
    }
}

// Runs f on the worker of run_interruptible for work that used to run on
// the calling thread: a fault other than ComputeError and std::bad_alloc is
// kept in `fault` (false is returned), for the caller to raise again on the
// calling thread once the worker has ended, so that it reaches the caller as
// it did there (the panic exception with its text) rather than as "worker
// thread panicked".
template <class F>
bool keeping_faults(std::exception_ptr& fault, F&& f) {
    try {
        f();
        return true;
    } catch (const ComputeError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        fault = std::current_exception();
        return false;
    }
}

// run_interruptible for work that used to run on the calling thread, its
// faults kept as keeping_faults does.
template <class F>
auto run_interruptible_keeping_faults(F&& job) -> decltype(job()) {
    using R = decltype(job());
    std::exception_ptr fault;
    auto value = run_interruptible([&] {
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> out;
        keeping_faults(fault, [&] {
            if constexpr (std::is_void_v<R>) {
                job();
                out.emplace(true);
            } else {
                out.emplace(job());
            }
        });
        return out;
    });
    if (fault) std::rethrow_exception(fault);
    if constexpr (!std::is_void_v<R>) return std::move(*value);
}

// Number of worker threads of run_interruptible that are running now, in
// this copy of the module (for the tests: none may outlive its call).
size_t live_worker_count();

// The interpreter's signal check as the algorithms' poll: takes the
// interpreter lock back on a thread that holds a thread state of its own
// (the calling thread of a call) and does nothing on any other (a worker
// never attaches to the interpreter); returns
// "<qualified type name>: <str(exc)>" when a handler raised. Installed by
// the module's exec step.
ErrorText python_signal_poll();

}  // namespace vesk::py
