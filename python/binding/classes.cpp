/*
 * Implements the borrow counters of instances, the lazy creation of each class's heap type and the
 * registry from names to classes. A shared borrow increments the counter unless it is -1. An
 * exclusive borrow swaps 0 for -1, so readers and a writer exclude each other for the length of a
 * call. ClassObject::get runs its setup once per class: it fills each method's docstring and
 * ArgumentSpec, builds the method table and type slots, then calls PyType_FromSpec and keeps
 * either the type or the error text.
 */
#include "binding/classes.hpp"

#include <map>

#include "api/errors.hpp"

namespace vesk::py {

SharedBorrow::SharedBorrow(std::atomic<Py_ssize_t>& count) : count_(&count) {
    Py_ssize_t seen = count.load();
    // On failure compare_exchange_weak reloads seen, so the -1 test repeats with the current value
    // on every retry.
    do {
        if (seen == -1) {
            count_ = nullptr;
            throw_runtime_error("Already mutably borrowed");
        }
    } while (!count.compare_exchange_weak(seen, seen + 1));
}

ExclusiveBorrow::ExclusiveBorrow(std::atomic<Py_ssize_t>& count) : count_(&count) {
    Py_ssize_t expected = 0;
    // Succeeds only when no borrow of either kind is held; with two readers, for example, the
    // count is 2 and this throws.
    if (!count.compare_exchange_strong(expected, -1)) throw_runtime_error("Already borrowed");
}

ClassObject::ClassObject(ClassSpec (*describe)()) : describe_(describe) {}

const char* ClassObject::name() {
    if (!spec_.name) spec_ = describe_();
    return spec_.name;
}

PyObject* ClassObject::get() {
    std::call_once(once_, [this] {
        if (!spec_.name) spec_ = describe_();
        for (MethodSlot* m : spec_.methods) {
            m->doc = std::string(m->name) + "(" + m->parameters + ")\n--\n\n" + m->description;
            // The display name "Class.method()" is the prefix of that method's argument error
            // messages.
            m->spec = ArgumentSpec::parse(std::string(spec_.name) + "." + m->name + "()", m->parameters);
            PyMethodDef def{};
            def.ml_name = m->name;
            def.ml_meth = m->entry;
            // A method without a fast body takes no arguments at all.
            def.ml_flags = m->fast ? (METH_FASTCALL | METH_KEYWORDS) : METH_NOARGS;
            def.ml_doc = m->doc.c_str();
            methods_.push_back(def);
        }
        // The zeroed entry terminates the method table, so its size is always at least 1.
        methods_.push_back(PyMethodDef{});

        std::vector<PyType_Slot> slots;
        slots.push_back({Py_tp_base, &PyBaseObject_Type});
        if (spec_.doc) slots.push_back({Py_tp_doc, const_cast<char*>(spec_.doc)});
        if (methods_.size() > 1) slots.push_back({Py_tp_methods, methods_.data()});
        if (spec_.properties) slots.push_back({Py_tp_getset, spec_.properties});
        if (spec_.constructor) slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec_.constructor)});
        if (spec_.length) slots.push_back({Py_mp_length, reinterpret_cast<void*>(spec_.length)});
        slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec_.dealloc)});
        slots.push_back({0, nullptr});

        static std::vector<std::string> names;  // type names must outlive the types
        static std::mutex names_mutex;
        const char* full_name;
        {
            std::lock_guard<std::mutex> lock(names_mutex);
            names.reserve(16);
            names.push_back(std::string("builtins.") + spec_.name);
            full_name = names.back().c_str();
        }
        PyType_Spec type_spec{};
        type_spec.name = full_name;
        type_spec.basicsize = spec_.basicsize;
        // Without a constructor slot the type refuses instantiation from Python.
        type_spec.flags = Py_TPFLAGS_DEFAULT | (spec_.constructor ? 0 : Py_TPFLAGS_DISALLOW_INSTANTIATION);
        type_spec.slots = slots.data();
        type_ = PyType_FromSpec(&type_spec);
        if (!type_) {
            // Chains errors: the interpreter's error becomes the cause of a RuntimeError that
            // names the class.
            PyObject* cause = PyErr_GetRaisedException();
            PyErr_Format(PyExc_RuntimeError, "An error occurred while initializing class %s", spec_.name);
            PyObject* error = PyErr_GetRaisedException();
            PyException_SetCause(error, cause);
            PyError e = PyError::from_object(error);
            error_ = e.message();
            // Kept as text: the failure is reported on every later request.
        }
    });
    // call_once does not run again after a normal return, so every later call throws a new error
    // from the stored text.
    if (!type_) throw PyError(PyExc_RuntimeError, error_.empty() ? "An error occurred while initializing class" : error_);
    return type_;
}

namespace {
std::map<std::string, ClassObject*>& class_registry() {
    static std::map<std::string, ClassObject*> registry;
    return registry;
}
}  // namespace

bool register_class(const char* name, ClassObject* cls) {
    // A later registration under the same name replaces the earlier one; the result is always
    // true.
    class_registry()[name] = cls;
    return true;
}

ClassObject* find_class(const std::string& name) {
    auto it = class_registry().find(name);
    // Null means no class is registered under that name.
    return it == class_registry().end() ? nullptr : it->second;
}

}  // namespace vesk::py
