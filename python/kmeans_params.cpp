// The KMeansParams class: a constructor and five read-write properties.
// Values are converted when set and checked by nobody here: what they mean
// is decided when a k-means function runs.
#include <Python.h>

#include "api/errors.hpp"
#include "binding/args.hpp"
#include "binding/error.hpp"
#include "kmeans.hpp"

namespace vesk::py {

namespace {

using ParamsInstance = Instance<KMeansParamsRecord>;

// The spec is parsed once, on first use, and kept in a function-local static; the order of its
// names fixes the indices 0 to 4 that construct reads, so k is 0 and init is 4.
const ArgumentSpec& constructor_spec() {
    static const ArgumentSpec spec =
        ArgumentSpec::parse("KMeansParams.__new__()", "k, max_iter=300, tol=1e-4, seed=None, init=None");
    return spec;
}

// A missing argument and an explicit None both become an empty Ref, so the init getter reports
// None and the k-means entry passes a null init to resolve_init, which then picks "random".
Ref init_or_absent(PyObject* o) { return (o && o != Py_None) ? Ref::borrow(o) : Ref(); }

// Python passes a positional tuple and an optional keyword dict; guarded returns null when the
// body throws.
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // Tuple and dictionary become the vector form the binder reads.
        const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
        const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
        // Positional values fill the front and keyword values follow at nargs + i, matching the
        // i-th name in kwnames; for KMeansParams(3, seed=7) the vector is {3, 7} and kwnames is
        // ("seed",).
        std::vector<PyObject*> vector(static_cast<size_t>(nargs + nkw));
        for (Py_ssize_t i = 0; i < nargs; ++i) vector[static_cast<size_t>(i)] = PyTuple_GET_ITEM(args, i);
        Ref kwnames;
        if (nkw > 0) {
            // kwnames stays null when there are no keywords. Each key gets a new reference because
            // PyTuple_SET_ITEM steals one, while the values are only borrowed from the dict, which
            // lives through the call.
            kwnames = Ref(check(PyTuple_New(nkw)));
            Py_ssize_t pos = 0, i = 0;
            PyObject *key, *value;
            while (PyDict_Next(kwargs, &pos, &key, &value)) {
                PyTuple_SET_ITEM(kwnames.get(), i, Py_NewRef(key));
                vector[static_cast<size_t>(nargs + i)] = value;
                ++i;
            }
        }
        Args a(constructor_spec(), vector.data(), nargs, kwnames.get());

        // Arguments not passed leave the KMeansParams defaults in place; k has no default in the
        // spec, so it is always converted.
        KMeansParamsRecord record;
        record.fields.k = a.convert(0, to_u64);
        if (a[1]) record.fields.max_iter = a.convert(1, to_u64);
        if (a[2]) record.fields.tol = a.convert(2, to_f64);
        if (a[3]) record.fields.seed = a.convert(3, to_seed);
        record.init = init_or_absent(a[4]);
        (void)type;  // the class cannot be subclassed: type is always KMeansParams
        return wrap_record(kmeans_params_class(), std::move(record));
    });
}

// --- properties ----------------------------------------------------------------

enum class Field { k, max_iter, tol, seed, init };

// One getter serves all five properties, and the closure selects the field. The SharedBorrow is
// held while the record is read.
PyObject* get_field(PyObject* self, void* closure) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        auto* inst = instance_of<KMeansParamsRecord>(self, kmeans_params_class());
        SharedBorrow borrow(inst->borrow_count);
        const KMeansParamsRecord& r = inst->record;
        switch (static_cast<Field>(reinterpret_cast<intptr_t>(closure))) {
            case Field::k: return check_new(PyLong_FromUnsignedLongLong(r.fields.k));
            case Field::max_iter: return check_new(PyLong_FromUnsignedLongLong(r.fields.max_iter));
            case Field::tol: return check_new(PyFloat_FromDouble(r.fields.tol));
            case Field::seed:
                // An unset seed reads back as None, not 0, even though resolve_init treats an
                // unset seed as 0.
                return r.fields.seed ? check_new(PyLong_FromUnsignedLongLong(*r.fields.seed)) : Py_NewRef(Py_None);
            case Field::init: return Py_NewRef(r.init ? r.init.get() : Py_None);
        }
        // Reached only when the closure holds a value outside Field.
        throw InternalFault("unknown KMeansParams field");
    });
}

const char* field_name(Field f) {
    switch (f) {
        case Field::k: return "k";
        case Field::max_iter: return "max_iter";
        case Field::tol: return "tol";
        case Field::seed: return "seed";
        case Field::init: return "init";
    }
    return "";
}

// Failures are reported under the property's name, so a bad value for tol is reported as an error
// on "tol" rather than as a bare conversion error.
template <class Convert>
auto convert_named(const char* name, PyObject* value, Convert&& conversion) {
    try {
        return conversion(value);
    } catch (PyError& e) {
        throw argument_error(name, std::move(e));
    }
}

// value is null for a del statement, which is refused. Converting into a scratch KMeansParams
// before taking the ExclusiveBorrow means a bad value leaves the record unchanged. The borrow
// fails while a k-means call holds its SharedBorrow on the same count.
int set_field(PyObject* self, PyObject* value, void* closure) {
    return guarded<int>(-1, [&]() -> int {
        if (!value) throw PyError(PyExc_AttributeError, "property has no deleter");
        const Field f = static_cast<Field>(reinterpret_cast<intptr_t>(closure));
        const char* name = field_name(f);
        // Convert first; nothing is touched when that fails.
        KMeansParams converted;
        Ref init;
        switch (f) {
            case Field::k: converted.k = convert_named(name, value, to_u64); break;
            case Field::max_iter: converted.max_iter = convert_named(name, value, to_u64); break;
            case Field::tol: converted.tol = convert_named(name, value, to_f64); break;
            case Field::seed: converted.seed = convert_named(name, value, to_seed); break;
            case Field::init: init = init_or_absent(value); break;
        }
        auto* inst = instance_of<KMeansParamsRecord>(self, kmeans_params_class());
        ExclusiveBorrow borrow(inst->borrow_count);
        KMeansParamsRecord& r = inst->record;
        switch (f) {
            case Field::k: r.fields.k = converted.k; break;
            case Field::max_iter: r.fields.max_iter = converted.max_iter; break;
            case Field::tol: r.fields.tol = converted.tol; break;
            case Field::seed: r.fields.seed = converted.seed; break;
            case Field::init:
                r.init.reset();  // the old object goes first
                r.init = std::move(init);
                break;
        }
        return 0;
    });
}

// The Field is carried as a pointer-sized integer in the closure slot, and get_field and set_field
// cast it back the same way.
void* closure_of(Field f) { return reinterpret_cast<void*>(static_cast<intptr_t>(f)); }

// The final all-null entry is the sentinel that ends a PyGetSetDef array.
PyGetSetDef properties[] = {
    {"k", &get_field, &set_field, "Number of clusters.", closure_of(Field::k)},
    {"max_iter", &get_field, &set_field, "Maximum number of iterations.", closure_of(Field::max_iter)},
    {"tol", &get_field, &set_field,
     "Convergence tolerance (relative change in inertia or center shift).\n"
     "Stored as f64; cast to the algorithm's float type at call time.",
     closure_of(Field::tol)},
    {"seed", &get_field, &set_field, "Optional RNG seed for reproducibility.", closure_of(Field::seed)},
    {"init", &get_field, &set_field,
     "Initialization method: 'random', 'first', 'kmeans++', 'kgeometric++',\n"
     "or a 2-D numpy array of shape (k, d) for fixed initial centers.",
     closure_of(Field::init)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ClassSpec describe() {
    ClassSpec spec;
    spec.name = "KMeansParams";
    spec.doc =
        "KMeansParams(k, max_iter=300, tol=1e-4, seed=None, init=None)\n--\n\n"
        "Shared parameters for all k-means variants.\n\n"
        "Not all variants use every field: `steps`, if exposed, is algorithm-specific and passed\n"
        "separately. The common fields are k, max_iter, tol, seed, and init.";
    // basicsize covers the whole Instance wrapper, so each object has room for the record and its
    // borrow count.
    spec.basicsize = static_cast<int>(sizeof(ParamsInstance));
    spec.dealloc = &dealloc_instance<KMeansParamsRecord>;
    spec.constructor = &construct;
    spec.properties = properties;
    return spec;
}

// describe builds the class spec; register_class is called with it during static initialisation,
// and kmeans_params_class hands out this same object to the constructor and the instance_of
// checks.
ClassObject params_class(&describe);
const bool registered = register_class("KMeansParams", &params_class);

}  // namespace

ClassObject& kmeans_params_class() { return params_class; }

}  // namespace vesk::py
