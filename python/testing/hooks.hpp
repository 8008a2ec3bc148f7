// Hooks of the private test module revuvu._vesk_testing.
//
// Every python/testing/*.cpp file is compiled into that module, never into
// _vesk; it carries its own copy of the algorithm and binding code, so the
// hooks reach internal code (the pool, the chunked maps, the runner) that
// _vesk does not expose. To add a hook, write at global scope of any file
// in python/testing/:
//
//     PyObject* my_hook(const vesk::py::Args& a) { ... return a new reference; }
//     VESK_TESTING_FUNCTION(my_hook, "n, width=None, *, seed=None")
//
// The module then has a function `my_hook` with that parameter list, written
// as a Python signature (`*` makes the later parameters keyword-only; a
// default only marks its parameter optional: the body sees nullptr when it
// was not given). Arguments are bound as for _vesk functions, and the body
// runs behind the same boundary: it throws PyError, ComputeError
// (RuntimeError), InternalFault (the panic exception) or std::bad_alloc
// (MemoryError), and may hand work to run_interruptible. Functions are
// added to the module in name order.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "api/pool.hpp"
#include "binding/args.hpp"
#include "binding/boundary.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"

namespace vesk::testing {

using Body = PyObject* (*)(const vesk::py::Args&);

struct TestingFunction {
    const char* name;
    const char* parameters;
    Body body;
    PyCFunction entry;
    // Filled by the module's exec step.
    vesk::py::ArgumentSpec spec;
    std::string doc;
    PyMethodDef def{};
};

bool register_testing_function(TestingFunction* function);

template <TestingFunction* F>
PyObject* testing_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return vesk::py::guarded<PyObject*>(nullptr, [&] {
        vesk::py::Args bound(F->spec, args, nargs, kwnames);
        return F->body(bound);
    });
}

// An optional thread count: argument i when given and not None.
inline std::optional<size_t> threads_argument(const vesk::py::Args& a, size_t i) {
    if (!a.given(i)) return std::nullopt;
    return static_cast<size_t>(a.convert(i, vesk::py::to_u64));
}

// Whether `o` is a float32 array (the hooks then take the float32 path).
inline bool is_float32(PyObject* o) {
    try {
        vesk::py::borrow_array<float>(o, 0);
        return true;
    } catch (const vesk::py::PyError&) {
        return false;
    }
}

// Runs f on a dedicated pool of `threads` threads when given, else on the
// calling thread's own pool.
template <class F>
void on_pool(std::optional<size_t> threads, F&& f) {
    if (!threads) {
        f();
        return;
    }
    vesk::ThreadPool pool(*threads);
    pool.run(f);
}

}  // namespace vesk::testing

#define VESK_TESTING_FUNCTION(name, parameters)                                                         \
    namespace {                                                                                        \
    ::vesk::testing::TestingFunction testing_slot_##name{                                              \
        #name, parameters, &name,                                                                      \
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(                                    \
            &::vesk::testing::testing_trampoline<&testing_slot_##name>))};                             \
    const bool testing_registered_##name = ::vesk::testing::register_testing_function(&testing_slot_##name); \
    }
