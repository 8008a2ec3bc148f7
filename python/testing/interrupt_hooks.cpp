// Hooks for the tests of cancellation, the worker-thread runner and the
// signal poll: jobs that run long, fail or fault in each place a real
// computation can.
#include <Python.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "api/errors.hpp"
#include "api/interrupt.hpp"
#include "api/parallel.hpp"
#include "api/pool.hpp"
#include "binding/args.hpp"
#include "binding/boundary.hpp"
#include "binding/error.hpp"
#include "binding/interruptible.hpp"
#include "binding/ref.hpp"
#include "testing/hooks.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vesk::py::Args;
using vesk::py::check_new;

// How the last long job ended: "finished" or its error text. Lets a test see
// that the job stopped on the cancel token even though the runner discarded
// its outcome.
std::mutex last_end_mutex;
std::string last_end = "none";

void record_end(std::string text) {
    std::lock_guard<std::mutex> lock(last_end_mutex);
    last_end = std::move(text);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Loops in 1 ms steps until `seconds` have passed, testing for an
// interrupt in every step; returns the time taken.
double checking_loop(double seconds) {
    const auto start = Clock::now();
    while (seconds_since(start) < seconds) {
        vesk::throw_if_interrupted();
        std::this_thread::sleep_for(1ms);
    }
    return seconds_since(start);
}

// The same work spread over pool tasks; each task stops only on its own
// test of the call's token.
double pool_loop(double seconds) {
    const auto start = Clock::now();
    const size_t items = 4 * vesk::current_pool().threads();
    std::atomic<bool> interrupted{false};
    vesk::parallel_for_each(items, [&](size_t) {
        while (seconds_since(start) < seconds) {
            if (vesk::check_interrupt()) {
                interrupted.store(true, std::memory_order_relaxed);
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    if (interrupted.load()) throw vesk::ComputeError("interrupted");
    return seconds_since(start);
}

// Chunked maps one after another; each chunk takes about 1 ms.
double chunk_loop(double seconds) {
    const auto start = Clock::now();
    std::vector<int> points(64);
    while (seconds_since(start) < seconds) {
        vesk::par_point_chunk_map(std::span<int>(points), [](size_t c, std::span<int>) {
            std::this_thread::sleep_for(1ms);
            return c;
        });
    }
    return seconds_since(start);
}

// Ignores any interrupt: runs to its end.
double deaf_loop(double seconds) {
    const auto start = Clock::now();
    while (seconds_since(start) < seconds) std::this_thread::sleep_for(1ms);
    return seconds_since(start);
}

// One pool task per pool thread, each running to its end without testing
// for an interrupt: another call's long loop that fills the pool.
double deaf_pool_loop(double seconds) {
    const auto start = Clock::now();
    vesk::parallel_for_each(vesk::current_pool().threads(), [&](size_t) { deaf_loop(seconds); });
    return seconds_since(start);
}

template <class Loop>
double recorded(Loop&& loop, double seconds) {
    try {
        double taken = loop(seconds);
        record_end("finished");
        return taken;
    } catch (const vesk::ComputeError& e) {
        record_end(e.what());
        throw;
    }
}

// Runs `f` on the calling thread with the interpreter lock released.
template <class F>
auto without_interpreter(F&& f) {
    int& depth = vesk::py::lock_depth();
    const int saved = depth;
    depth = 0;
    PyThreadState* ts = PyEval_SaveThread();
    struct Restore {
        PyThreadState* ts;
        int& depth;
        int saved;
        ~Restore() {
            PyEval_RestoreThread(ts);
            depth = saved;
        }
    } restore{ts, depth, saved};
    return f();
}

// long_job(seconds, mode): "worker" tests for an interrupt on the worker
// thread, "pool" in pool tasks, "chunks" runs chunked maps, "deaf" never
// tests, "deaf-pool" fills the pool with tasks that never test; these go
// through run_interruptible. "calling" computes on the
// calling thread with the interpreter lock released and polls for signals
// itself ("calling-unscoped": without a cancel token of its own). Returns
// the seconds taken.
PyObject* long_job(const Args& a) {
    const double seconds = a.convert(0, vesk::py::to_f64);
    const std::string mode = a.given(1) ? a.convert(1, vesk::py::to_str) : "worker";
    double taken = 0;
    if (mode == "worker") {
        taken = vesk::py::run_interruptible([&] { return recorded(checking_loop, seconds); });
    } else if (mode == "pool") {
        taken = vesk::py::run_interruptible([&] { return recorded(pool_loop, seconds); });
    } else if (mode == "chunks") {
        taken = vesk::py::run_interruptible([&] { return recorded(chunk_loop, seconds); });
    } else if (mode == "deaf") {
        taken = vesk::py::run_interruptible([&] { return recorded(deaf_loop, seconds); });
    } else if (mode == "deaf-pool") {
        taken = vesk::py::run_interruptible([&] { return deaf_pool_loop(seconds); });
    } else if (mode == "calling") {
        taken = without_interpreter([&] {
            vesk::InterruptScope scope;
            return recorded(checking_loop, seconds);
        });
    } else if (mode == "calling-unscoped") {
        // The same without a token of its own: the poll still reports the
        // signal, but there is no call to cancel.
        taken = without_interpreter([&] {
            vesk::PollingScope polling;
            return recorded(checking_loop, seconds);
        });
    } else if (mode == "calling-unmarked") {
        // Neither a token nor the polling mark: work outside any call,
        // which must leave the signal to the interpreter.
        taken = without_interpreter([&] { return recorded(checking_loop, seconds); });
    } else {
        vesk::py::throw_value_error("unknown mode " + mode);
    }
    return check_new(PyFloat_FromDouble(taken));
}

// How the last long job ended.
PyObject* last_job_end(const Args&) {
    std::lock_guard<std::mutex> lock(last_end_mutex);
    return check_new(PyUnicode_FromStringAndSize(last_end.data(), static_cast<Py_ssize_t>(last_end.size())));
}

// Jobs that end badly on the worker thread, and a fault on the calling one.
PyObject* fail_job(const Args& a) {
    const std::string text = a.convert(0, vesk::py::to_str);
    vesk::py::run_interruptible([&]() -> int { throw vesk::ComputeError(text); });
    Py_RETURN_NONE;
}

PyObject* fault_job(const Args& a) {
    const std::string text = a.convert(0, vesk::py::to_str);
    vesk::py::run_interruptible([&]() -> int { throw vesk::InternalFault(text); });
    Py_RETURN_NONE;
}

PyObject* out_of_memory_job(const Args&) {
    vesk::py::run_interruptible([]() -> int { throw std::bad_alloc(); });
    Py_RETURN_NONE;
}

PyObject* fault_here(const Args& a) { throw vesk::InternalFault(a.convert(0, vesk::py::to_str)); }

// Worker threads of the runner that are running now.
PyObject* live_workers(const Args&) { return check_new(PyLong_FromSize_t(vesk::py::live_worker_count())); }

// The same trivial body called directly and through the runner, for the
// runner's fixed cost.
PyObject* trivial(const Args& a) {
    const int64_t x = a.convert(0, vesk::py::to_i64);
    return check_new(PyLong_FromLongLong(x + 1));
}

PyObject* trivial_interruptible(const Args& a) {
    const int64_t x = a.convert(0, vesk::py::to_i64);
    return check_new(PyLong_FromLongLong(vesk::py::run_interruptible([&] { return x + 1; })));
}

// Drops a reference to `object` on the worker thread of run_interruptible,
// where no boundary entry is active; returns the lock depth seen there.
PyObject* release_on_worker(const Args& a) {
    vesk::py::Ref held = vesk::py::Ref::borrow(a[0]);
    const int depth = vesk::py::run_interruptible([&] {
        vesk::py::Ref dropped = std::move(held);
        return vesk::py::lock_depth();
    });
    return check_new(PyLong_FromLong(depth));
}

}  // namespace

VESK_TESTING_FUNCTION(long_job, "seconds, mode='worker'")
VESK_TESTING_FUNCTION(last_job_end, "")
VESK_TESTING_FUNCTION(fail_job, "text")
VESK_TESTING_FUNCTION(fault_job, "text")
VESK_TESTING_FUNCTION(out_of_memory_job, "")
VESK_TESTING_FUNCTION(fault_here, "text")
VESK_TESTING_FUNCTION(live_workers, "")
VESK_TESTING_FUNCTION(trivial, "x")
VESK_TESTING_FUNCTION(trivial_interruptible, "x")
VESK_TESTING_FUNCTION(release_on_worker, "object")
