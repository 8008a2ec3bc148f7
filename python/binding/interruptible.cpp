#include "binding/interruptible.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "api/errors.hpp"
#include "api/thread_grant.hpp"
#include "binding/boundary.hpp"
#include "binding/error.hpp"

namespace vesk::py {

namespace {

constexpr size_t worker_stack_size = 2 * 1024 * 1024;

std::atomic<size_t> live_workers{0};

// State shared by the calling thread and the worker.
struct WorkerState {
    FunctionRef<void()> job;
    CancelToken token;
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
    WorkerEnd end = WorkerEnd::fault;
    std::string error;

    explicit WorkerState(FunctionRef<void()> j) : job(j) {}
};

void* worker_main(void* arg) {
    auto* state = static_cast<WorkerState*>(arg);
    WorkerEnd end = WorkerEnd::fault;
    std::string error;
    if (!thread_start_memory_available()) {
        // No thread-local variable may be touched: the C library would end
        // the process when it cannot allocate their blocks.
        end = WorkerEnd::out_of_memory;
    } else {
        // Now, while the memory is there, rather than at a first touch deep
        // in the job (the first throw allocates the C++ runtime's block).
        allocate_thread_locals();
        CancelScope scope(state->token);
        try {
            state->job();
            end = WorkerEnd::value;
        } catch (const ComputeError& e) {
            end = WorkerEnd::error_text;
            error = e.what();
        } catch (const std::bad_alloc&) {
            end = WorkerEnd::out_of_memory;
        } catch (...) {
            end = WorkerEnd::fault;
        }
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->end = end;
        state->error = std::move(error);
        state->ended = true;
    }
    state->ended_cv.notify_all();
    live_workers.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
}

// Once the interpreter has begun to shut down, a (daemon) thread that asks
// for the interpreter lock back is ended by the interpreter with
// pthread_exit. Unwinding this thread's C++ frames would run code that needs
// the interpreter, and the job may still be using this stack; so the thread
// stops the job and then stays parked until the process is gone.
[[noreturn]] void park_for_shutdown(WorkerState& state) {
    state.token.set();
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        state.ended_cv.wait(lock, [&] { return state.ended; });
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Releases the interpreter lock around `wait`, keeping the lock depth right.
template <class Wait>
void without_interpreter(WorkerState& state, Wait&& wait) {
    int& depth = lock_depth();
    const int saved = depth;
    depth = 0;
    PyThreadState* ts = PyEval_SaveThread();
    wait();
    try {
        PyEval_RestoreThread(ts);
    } catch (abi::__forced_unwind&) {
        park_for_shutdown(state);
    }
    depth = saved;
    drain_pending_releases();
}

// UTF-8 text of a str, lone surrogates replaced by U+FFFD.
std::string utf8_lossy(PyObject* s) {
    std::string out;
    const Py_ssize_t n = PyUnicode_GetLength(s);
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_ReadChar(s, i);
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The started worker thread. Whatever way the caller leaves (also by an
// exception), the worker is cancelled, waited for with the interpreter lock
// released and joined first: the job uses the caller's stack.
class WorkerThread {
public:
    explicit WorkerThread(WorkerState& state) : state_(state) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, worker_stack_size);
        live_workers.fetch_add(1, std::memory_order_relaxed);
        const int rc = pthread_create(&thread_, &attr, &worker_main, &state_);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            live_workers.fetch_sub(1, std::memory_order_relaxed);
            throw InternalFault(std::string("failed to spawn thread: ") + std::strerror(rc));
        }
    }
    ~WorkerThread() {
        if (joined_) return;
        state_.token.set();
        wait_for_end();
        join();
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    bool ended() {
        std::lock_guard<std::mutex> lock(state_.mutex);
        return state_.ended;
    }
    // One cycle: at most 10 ms without the interpreter lock; the worker's
    // end cuts it short.
    void wait_one_cycle() {
        without_interpreter(state_, [&] {
            std::unique_lock<std::mutex> lock(state_.mutex);
            state_.ended_cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return state_.ended; });
        });
    }
    // Without the interpreter lock: the worker may need it to stop.
    void wait_for_end() {
        without_interpreter(state_, [&] {
            std::unique_lock<std::mutex> lock(state_.mutex);
            state_.ended_cv.wait(lock, [&] { return state_.ended; });
        });
    }
    void join() {
        pthread_join(thread_, nullptr);
        joined_ = true;
    }

private:
    WorkerState& state_;
    pthread_t thread_{};
    bool joined_ = false;
};

}  // namespace

WorkerEnd run_on_worker(FunctionRef<void()> job, std::string& error) {
    // This thread checks for signals itself (PyErr_CheckSignals) and the
    // worker never polls: neither is marked for polling.
    WorkerState state(job);
    WorkerThread worker(state);
    for (;;) {
        worker.wait_one_cycle();
        if (worker.ended()) break;
        if (PyErr_CheckSignals() == -1) {
            PyError raised = PyError::fetch();
            state.token.set();
            worker.wait_for_end();
            worker.join();
            if (state.end == WorkerEnd::fault) throw InternalFault("a scoped thread panicked");
            throw raised;
        }
    }
    worker.join();
    error = std::move(state.error);
    return state.end;
}

size_t live_worker_count() { return live_workers.load(std::memory_order_relaxed); }

namespace {
thread_local PyObject** kept_signal_exception = nullptr;  // set by a PollingCall
}

PollingCall::PollingCall() : saved_(kept_signal_exception) { kept_signal_exception = &kept_; }

PollingCall::~PollingCall() {
    kept_signal_exception = saved_;
    Py_XDECREF(kept_);
}

void PollingCall::raise_kept_exception() {
    if (kept_) throw PyError::from_object(std::exchange(kept_, nullptr));
}

ErrorText python_signal_poll() {
    int& depth = lock_depth();
    if (depth < 0) return std::nullopt;  // attaching is forbidden now
    bool took = false;
    PyGILState_STATE gil{};
    if (depth == 0) {
        // A thread without a thread state of its own (the worker of a call,
        // a pool worker) never attaches: the interpreter would have to
        // allocate one, and ends the process when it cannot. Signals are the
        // calling thread's job there: it polls and cancels the call's token.
        if (PyGILState_GetThisThreadState() == nullptr) return std::nullopt;
        if (!Py_IsInitialized() || Py_IsFinalizing()) return std::nullopt;
        try {
            gil = PyGILState_Ensure();
        } catch (abi::__forced_unwind&) {
            // Shutdown began meanwhile and the interpreter ends this thread:
            // park it instead, as the caller does (see park_for_shutdown).
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        took = true;
    }
    ++depth;
    ErrorText text;
    if (PyErr_CheckSignals() == -1) {
        PyObject* exc = PyErr_GetRaisedException();
        if (!exc) {
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
            exc = PyErr_GetRaisedException();
        }
        std::string qualname;
        if (PyObject* q = PyType_GetQualName(Py_TYPE(exc))) {
            const char* t = PyUnicode_AsUTF8(q);
            if (t) qualname = t;
            else PyErr_Clear();
            Py_DECREF(q);
        } else {
            PyErr_Clear();
        }
        if (PyObject* s = PyObject_Str(exc)) {
            const std::string shown = utf8_lossy(s);
            Py_DECREF(s);
            text = qualname + ": " + shown;
        } else {
            PyErr_Clear();
            text = qualname + ": <exception str() failed>";
        }
        if (kept_signal_exception && !*kept_signal_exception && depth > 1) *kept_signal_exception = Py_NewRef(exc);
        Py_DECREF(exc);
    }
    --depth;
    if (took) PyGILState_Release(gil);
    return text;
}

}  // namespace vesk::py
