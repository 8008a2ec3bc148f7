// The shape shared by the result classes (one class per element type over
// a record, a table of methods, no constructor: instances come only from
// the functions that wrap a record).
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "binding/classes.hpp"

namespace vesk::py {

// The record of `self`, shared-borrowed for as long as `borrow` lives.
template <class Record>
const Record& shared_record(PyObject* self, ClassObject& cls, std::optional<SharedBorrow>& borrow) {
    auto* inst = instance_of<Record>(self, cls);
    borrow.emplace(inst->borrow_count);
    return inst->record;
}

// The type description (ClassSpec) of a class over instances holding a Record.
template <class Record>
ClassSpec record_class_spec(const char* name, const char* doc, std::vector<MethodSlot*> methods) {
    ClassSpec spec{name, doc};
    spec.basicsize = static_cast<int>(sizeof(Instance<Record>));
    spec.dealloc = &dealloc_instance<Record>;
    spec.methods = std::move(methods);
    return spec;
}

}  // namespace vesk::py

// The class object `class_<suffix>` built from `describe_<suffix>()` and
// registered under `name`.
#define VESK_RECORD_CLASS(suffix, name)                 \
    ClassObject class_##suffix(&describe_##suffix);     \
    const bool registered_##suffix = register_class(name, &class_##suffix);
