#include "binding/interruptible.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "api/errors.hpp"
#include "binding/boundary.hpp"
#include "binding/error.hpp"

namespace vesk::py {

namespace {

constexpr size_t worker_stack_size = 2 * 1024 * 1024;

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
    {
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
    return nullptr;
}

// Releases the interpreter lock around `wait`, keeping the lock depth right.
template <class Wait>
void without_interpreter(Wait&& wait) {
    int& depth = lock_depth();
    const int saved = depth;
    depth = 0;
    PyThreadState* ts = PyEval_SaveThread();
    wait();
    PyEval_RestoreThread(ts);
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

}  // namespace

WorkerEnd run_on_worker(FunctionRef<void()> job, std::string& error) {
    reset_interrupt_state();
    WorkerState state(job);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, worker_stack_size);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &worker_main, &state);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw InternalFault(std::string("failed to spawn thread: ") + std::strerror(rc));

    auto ended = [&] {
        std::lock_guard<std::mutex> lock(state.mutex);
        return state.ended;
    };
    for (;;) {
        without_interpreter([&] {
            std::unique_lock<std::mutex> lock(state.mutex);
            state.ended_cv.wait_for(lock, std::chrono::milliseconds(10), [&] { return state.ended; });
        });
        if (ended()) break;
        if (PyErr_CheckSignals() == -1) {
            PyError raised = PyError::fetch();
            state.token.set();
            // The worker may need the interpreter to stop: wait without it.
            without_interpreter([&] {
                std::unique_lock<std::mutex> lock(state.mutex);
                state.ended_cv.wait(lock, [&] { return state.ended; });
            });
            pthread_join(thread, nullptr);
            if (state.end == WorkerEnd::fault) throw InternalFault("a scoped thread panicked");
            throw raised;
        }
    }
    pthread_join(thread, nullptr);
    error = std::move(state.error);
    return state.end;
}

ErrorText python_signal_poll() {
    int& depth = lock_depth();
    if (depth < 0) return std::nullopt;  // attaching is forbidden now
    bool took = false;
    PyGILState_STATE gil{};
    if (depth == 0) {
        if (!Py_IsInitialized() || Py_IsFinalizing()) return std::nullopt;
        gil = PyGILState_Ensure();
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
        Py_DECREF(exc);
    }
    --depth;
    if (took) PyGILState_Release(gil);
    return text;
}

}  // namespace vesk::py
