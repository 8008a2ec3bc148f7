// The module's exec step: creates the functions and classes in catalogue
// order, for every record whose body is built, and lists them in __all__.
#include <Python.h>

#include <map>
#include <mutex>
#include <string>

#include "api/errors.hpp"
#include "api/pool.hpp"
#include "binding/boundary.hpp"
#include "binding/catalogue.hpp"
#include "binding/classes.hpp"
#include "binding/error.hpp"
#include "binding/functions.hpp"
#include "math/blas.hpp"
#include "binding/interruptible.hpp"
#include "binding/ref.hpp"

namespace vesk::py {

namespace {

// Record names map to their slots, and std::less<> lets find_slot look up a string_view without
// building a string. The map is a function-local static, so it is built on first use, whichever
// caller reaches it first during static initialisation.
std::map<std::string, FunctionSlot*, std::less<>>& function_registry() {
    static std::map<std::string, FunctionSlot*, std::less<>> registry;
    return registry;
}

// Fills the record of every slot from the catalogue, once per process.
void prepare_records() {
    // call_once fills the slots only once, however many times module_exec runs. Each def.ml_doc
    // points into slot->doc, so that string must not be reassigned once a function object holds
    // the def.
    static std::once_flag once;
    std::call_once(once, [] {
        for (const CatalogueEntry& e : catalogue()) {
            if (e.is_class) continue;
            std::vector<std::string> records;
            // With no variants the entry makes one record under its own name. With variants "_f32"
            // and "_f64", entry "x" makes only "x_f32" and "x_f64", never a bare "x".
            if (e.variants.empty()) records.push_back(e.name);
            for (const std::string& v : e.variants) records.push_back(e.name + v);
            for (const std::string& record : records) {
                FunctionSlot* slot = find_slot(record);
                // A catalogue record with no registered body is skipped, and its slot stays
                // unfilled.
                if (!slot) continue;
                slot->doc = function_docstring(record, e.parameters, e.doc_body);
                slot->spec = ArgumentSpec::parse(record + "()", e.parameters);
                slot->def.ml_name = slot->record;
                slot->def.ml_meth = slot->entry;
                // Fast slots take vectorcall arguments with keywords, and the others take none.
                // Both are flagged METH_STATIC.
                slot->def.ml_flags = (slot->fast ? (METH_FASTCALL | METH_KEYWORDS) : METH_NOARGS) | METH_STATIC;
                slot->def.ml_doc = slot->doc.c_str();
            }
        }
    });
}

// Appends `name` to the module's __all__ (creating it) and sets the attribute.
void module_add(PyObject* module, const std::string& name, PyObject* value) {
    // A missing __all__ is replaced by a new empty list, but any lookup error other than
    // AttributeError propagates.
    Ref all(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyError::fetch();
        PyErr_Clear();
        all = Ref(check(PyList_New(0)));
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw PyError::fetch();
    } else if (!PyList_Check(all.get())) {
        throw PyError::cast(all.get(), "list");
    }
    Ref key(check_new(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()))));
    if (PyList_Append(all.get(), key.get()) < 0) throw PyError::fetch();
    // The name is appended to __all__ before the attribute is set, so a failing setattr leaves the
    // name listed.
    if (PyObject_SetAttr(module, key.get(), value) < 0) throw PyError::fetch();
}

void add_function(PyObject* module, FunctionSlot& slot, const CatalogueEntry& e) {
    Ref function;
    // PyCMethod_New here gets the module as self and the module's name for the function's
    // __module__. Otherwise both are null.
    if (e.created_with_module) {
        Ref module_name(check(PyModule_GetNameObject(module)));
        function = Ref(check(PyCMethod_New(&slot.def, module, module_name.get(), nullptr)));
    } else {
        function = Ref(check(PyCMethod_New(&slot.def, nullptr, nullptr, nullptr)));
    }
    std::string name;
    // "own" takes the function's own __name__, which comes from ml_name, the record. "underscore"
    // prefixes "_", and any other value uses the record as it is.
    if (e.added == "own") {
        Ref own(check(PyObject_GetAttrString(function.get(), "__name__")));
        if (!PyUnicode_Check(own.get())) throw PyError::cast(own.get(), "str");
        const char* text = PyUnicode_AsUTF8(own.get());
        if (!text) throw PyError::fetch();
        name = text;
    } else if (e.added == "underscore") {
        name = std::string("_") + slot.record;
    } else {
        name = slot.record;
    }
    module_add(module, name, function.get());
}

// Anything thrown inside becomes the -1 failure return of the exec slot.
int module_exec(PyObject* module) {
    return guarded<int>(-1, [&] {
        if (!PyModule_Check(module)) throw PyError::cast(module, "PyModule");
        // PyCMethod_New reads slot.def, so the records must be prepared before any function is
        // added.
        prepare_records();
        set_signal_poller(&python_signal_poll);
        blas::open_serial_build();
        prepare_pool_allocation();
        for (const CatalogueEntry& e : catalogue()) {
            // A class is listed under the entry name only if find_class knows it. Otherwise the
            // entry is skipped.
            if (e.is_class) {
                ClassObject* cls = find_class(e.name);
                if (!cls) continue;
                module_add(module, e.name, cls->get());
                continue;
            }
            std::vector<std::string> records;
            if (e.variants.empty()) records.push_back(e.name);
            for (const std::string& v : e.variants) records.push_back(e.name + v);
            for (const std::string& record : records)
                if (FunctionSlot* slot = find_slot(record)) add_function(module, *slot, e);
        }
        return 0;
    });
}

// Py_MOD_GIL_NOT_USED declares that the module may run without the GIL on free-threaded builds.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

// An m_size of 0 means no per-module state. Passing slots selects multi-phase initialisation, so
// module_exec runs after PyModuleDef_Init.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_vesk", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

// Registering the same record twice keeps the later slot. The bool result lets the call initialise
// a static.
bool register_slot(FunctionSlot* slot) {
    function_registry()[slot->record] = slot;
    return true;
}

FunctionSlot* find_slot(std::string_view record) {
    auto it = function_registry().find(record);
    return it == function_registry().end() ? nullptr : it->second;
}

// This returns the definition, not a module; the interpreter builds the module and then calls
// module_exec.
PyObject* module_definition() { return PyModuleDef_Init(&module_def); }

}  // namespace vesk::py
