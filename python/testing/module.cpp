// The private test module: a module definition of its own whose functions
// come from the hooks registered with VESK_TESTING_FUNCTION.
#include <Python.h>

#include <map>
#include <string>

#include "api/interrupt.hpp"
#include "api/pool_workers.hpp"
#include "binding/error.hpp"
#include "binding/interruptible.hpp"
#include "binding/ref.hpp"
#include "testing/hooks.hpp"

namespace vesk::testing {

namespace {

// A function-local static, so it is constructed on first call and registrations made from other
// files' static initialisers find it ready whatever order those files initialise in.
std::map<std::string, TestingFunction*>& registry() {
    static std::map<std::string, TestingFunction*> functions;
    return functions;
}

// Runs for each module object created from testing_def; -1 is the value handed to guarded for a
// failed body, which Python reads as a failed import.
int testing_exec(PyObject* module) {
    return vesk::py::guarded<int>(-1, [&] {
        using vesk::py::check;
        // Polls from the algorithms ask this copy's interpreter hook.
        set_signal_poller(&vesk::py::python_signal_poll);
        // Both hooks run before any function is added, so algorithms called through this module
        // poll signals and share pool workers as set here.
        leave_pool_workers_to_another_copy();
        for (auto& [name, f] : registry()) {
            if (f->def.ml_name == nullptr) {  // first import in this process
                // The def and its docstring live in the registered TestingFunction, so ml_doc's
                // pointer into f->doc stays valid after the exec returns.
                f->spec = vesk::py::ArgumentSpec::parse(name + "()", f->parameters);
                f->doc = name + "(" + f->parameters + ")\n--\n\n";
                f->def.ml_name = f->name;
                f->def.ml_meth = f->entry;
                f->def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
                f->def.ml_doc = f->doc.c_str();
            }
            vesk::py::Ref module_name(check(PyModule_GetNameObject(module)));
            // Binding the module as self and its name as __module__; PyModule_AddObjectRef takes
            // its own reference, so the Ref drops the extra one.
            vesk::py::Ref function(check(PyCMethod_New(&f->def, module, module_name.get(), nullptr)));
            if (PyModule_AddObjectRef(module, f->name, function.get()) < 0) throw vesk::py::PyError::fetch();
        }
        return 0;
    });
}

// No per-module state and functions are attached in the exec slot, so m_size is 0 and m_methods is
// null below.
PyModuleDef_Slot testing_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&testing_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef testing_def = {
    PyModuleDef_HEAD_INIT, "_vesk_testing", "Internal hooks for the test suite.", 0, nullptr, testing_slots,
    nullptr, nullptr, nullptr,
};

}  // namespace

// Keyed by name, so a second registration under the same name replaces the first.
bool register_testing_function(TestingFunction* function) {
    registry()[function->name] = function;
    return true;
}

}  // namespace vesk::testing

// Multi-phase init: the exec slot fills the module after this returns.
PyMODINIT_FUNC PyInit__vesk_testing(void) { return PyModuleDef_Init(&vesk::testing::testing_def); }
