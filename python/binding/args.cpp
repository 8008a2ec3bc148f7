/*
 * Binds a fast-call's positional and keyword arguments to the parameters of a text signature, and
 * converts single arguments to C++ values, with the interpreter's own TypeError wording.
 * ArgumentSpec::parse turns a parameter list into a spec once. For each call, Args fills one
 * borrowed slot per parameter from that spec. It rejects too many positionals, unknown or repeated
 * keywords and missing required arguments. The to_* conversions throw PyError on failure, and
 * argument_error rewrites a conversion TypeError so that it names the argument while keeping its
 * cause.
 */
#include "binding/args.hpp"

#include <cstring>

#include "api/errors.hpp"

namespace vesk::py {

namespace {

// Strips only spaces, not tabs or newlines; an empty or all-space string gives an empty result,
// which parse then skips as an empty item.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string name_list(const std::vector<std::string>& names) {
    std::string out;
    // One name gets no separator and an empty vector gives an empty string; exactly two names use
    // " and " with no comma.
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() == 2) out += " and ";
            else if (i + 1 == names.size()) out += ", and ";
            else out += ", ";
        }
        out += "'" + names[i] + "'";
    }
    return out;
}

}  // namespace

ArgumentSpec ArgumentSpec::parse(std::string display, const std::string& parameter_list) {
    ArgumentSpec spec;
    spec.display = std::move(display);
    bool keyword_only = false;
    bool seen_default = false;
    size_t start = 0;
    // The emptiness test stops an empty list from yielding one empty item; after a trailing comma
    // start equals size(), giving a last empty item that is skipped.
    while (start <= parameter_list.size() && !parameter_list.empty()) {
        size_t comma = parameter_list.find(',', start);
        // Defaults in the catalogue never contain a comma.
        std::string item = trim(parameter_list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // A bare '*' is not a parameter itself; it only makes every later parameter keyword-only.
        if (item == "*") {
            keyword_only = true;
        } else if (!item.empty() && item != "$self") {
            Parameter p;
            size_t eq = item.find('=');
            p.name = trim(item.substr(0, eq));
            // An item with '=' has a default and is optional; only the name before '=' is kept and
            // the default text is dropped.
            p.required = eq == std::string::npos;
            p.keyword_only = keyword_only;
            if (!keyword_only) {
                ++spec.positional;
                if (!p.required) seen_default = true;
                // Counts only required parameters before the first defaulted one: for "data,
                // params, gamma=1.0, *, index" positional is 3, required_positional is 2, and
                // index is a required keyword-only parameter.
                if (p.required && !seen_default) ++spec.required_positional;
            }
            spec.parameters.push_back(std::move(p));
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // Args keeps one slot per parameter in an array of max_parameters entries, so this check keeps
    // every parameter index inside that array.
    if (spec.parameters.size() > max_parameters) throw InternalFault("too many parameters in a text signature");
    return spec;
}

PyError argument_error(const char* name, PyError error) {
    // Only an exact TypeError is reworded; subclasses and every other error pass through
    // unchanged.
    if (!error.is_exactly(PyExc_TypeError)) return error;
    PyError reworded(PyExc_TypeError, std::string("argument '") + name + "': " + error.message());
    // The new error keeps the first one's cause.
    if (PyObject* cause = error.cause()) {
        // The cause is attached to a live exception object: the reworded error is raised, fetched
        // back as an object, given the cause, and wrapped again.
        reworded.raise();
        PyObject* value = PyErr_GetRaisedException();
        PyException_SetCause(value, cause);  // steals cause
        return PyError::from_object(value);
    }
    return reworded;
}

Args::Args(const ArgumentSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) : spec_(&spec) {
    const size_t n = spec.positional;
    const size_t given = static_cast<size_t>(nargs);
    if (given > n) {
        std::string text = spec.display + " takes ";
        // With 2 required of 3 positional and 5 given the text reads "takes from 2 to 3 positional
        // arguments but 5 were given"; with 1 of 1 and 2 given, "takes 1 positional argument but 2
        // were given".
        if (spec.required_positional == n) text += std::to_string(n);
        else text += "from " + std::to_string(spec.required_positional) + " to " + std::to_string(n);
        text += " positional argument";
        if (n != 1 || spec.required_positional != n) text += "s";
        text += " but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
        throw_type_error(text);
    }
    // Positionals fill the leading slots in order, and these are the positional parameters because
    // parse lists them first.
    for (size_t i = 0; i < given; ++i) slots_[i] = args[i];

    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            Py_ssize_t length = 0;
            const char* text = PyUnicode_AsUTF8AndSize(key, &length);
            if (!text) {
                // A name that cannot be encoded (lone surrogates) is unknown;
                // a refused allocation is not.
                if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw PyError::fetch();
                PyErr_Clear();
            }
            std::string keyname = text ? std::string(text, static_cast<size_t>(length)) : std::string();
            // Keyword-only names are matched first, then the positional ones.
            size_t match = spec.parameters.size();
            if (text) {
                // The search starts at n, so a keyword-only parameter is found before a positional
                // one of the same name.
                for (size_t i = n; i < spec.parameters.size() && match == spec.parameters.size(); ++i)
                    if (spec.parameters[i].name == keyname) match = i;
                for (size_t i = 0; i < n && match == spec.parameters.size(); ++i)
                    if (spec.parameters[i].name == keyname) match = i;
            }
            if (match == spec.parameters.size()) {
                if (!text) {
                    // Not UTF-8 (lone surrogates): the name is shown as it was given.
                    PyObject* message = PyUnicode_FromFormat("%s got an unexpected keyword argument '%U'",
                                                             spec.display.c_str(), key);
                    PyObject* error = message ? PyObject_CallOneArg(PyExc_TypeError, message) : nullptr;
                    Py_XDECREF(message);
                    if (!error) throw PyError::fetch();
                    throw PyError::from_object(error);
                }
                throw_type_error(spec.display + " got an unexpected keyword argument '" + keyname + "'");
            }
            // A slot already filled by a positional or by an earlier keyword is a duplicate: with
            // data first, f(1, data=2) fails here.
            if (slots_[match]) throw_type_error(spec.display + " got multiple values for argument '" + keyname + "'");
            // Keyword values follow the nargs positional values in the same array, so the value
            // named by kwnames[k] is args[nargs + k].
            slots_[match] = args[nargs + k];
        }
    }

    std::vector<std::string> missing;
    // Every missing name is gathered before throwing, so one message lists all of them.
    for (size_t i = 0; i < spec.required_positional; ++i)
        if (!slots_[i]) missing.push_back(spec.parameters[i].name);
    if (!missing.empty()) {
        throw_type_error(spec.display + " missing " + std::to_string(missing.size()) + " required positional argument" +
                         (missing.size() > 1 ? "s" : "") + ": " + name_list(missing));
    }
    // Keyword-only parameters are checked only when no positional is missing, and the vector is
    // empty again here.
    for (size_t i = n; i < spec.parameters.size(); ++i)
        if (spec.parameters[i].required && !slots_[i]) missing.push_back(spec.parameters[i].name);
    if (!missing.empty()) {
        throw_type_error(spec.display + " missing " + std::to_string(missing.size()) + " required keyword argument" +
                         (missing.size() > 1 ? "s" : "") + ": " + name_list(missing));
    }
}

uint64_t to_u64(PyObject* o) {
    // Accepts an int or an object with __index__, but not a float; a negative or too-large value
    // makes the interpreter raise OverflowError.
    PyObject* integer = PyLong_Check(o) ? Py_NewRef(o) : PyNumber_Index(o);
    if (!integer) throw PyError::fetch();
    unsigned long long v = PyLong_AsUnsignedLongLong(integer);
    Py_DECREF(integer);
    // An unsigned -1 is also the largest legal value, so only PyErr_Occurred separates a failure
    // from a real result.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PyError::fetch();
    return v;
}

int64_t to_i64(PyObject* o) {
    PyObject* integer = PyLong_Check(o) ? Py_NewRef(o) : PyNumber_Index(o);
    if (!integer) throw PyError::fetch();
    long long v = PyLong_AsLongLong(integer);
    Py_DECREF(integer);
    // -1 is a legal result, so the pending error decides whether conversion failed.
    if (v == -1 && PyErr_Occurred()) throw PyError::fetch();
    return v;
}

double to_f64(PyObject* o) {
    // PyFloat_AsDouble also takes objects with __float__ or __index__; -1.0 is legal, so the
    // pending error decides.
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw PyError::fetch();
    return v;
}

bool to_bool(PyObject* o) {
    // Only the two singletons pass here; ints such as 0 or 1 fall through to the cast error.
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    // NumPy booleans are accepted by type name, without importing NumPy.
    const char* tp = Py_TYPE(o)->tp_name;
    if (std::strcmp(tp, "numpy.bool") == 0 || std::strcmp(tp, "numpy.bool_") == 0) {
        int truth = PyObject_IsTrue(o);
        if (truth < 0) throw PyError::fetch();
        return truth != 0;
    }
    throw PyError::cast(o, "bool");
}

std::string to_str(PyObject* o) {
    if (!PyUnicode_Check(o)) throw PyError::cast(o, "str");
    Py_ssize_t size = 0;
    // A str holding lone surrogates passes the type check but fails here, because it cannot be
    // encoded to UTF-8.
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);
    if (!text) throw PyError::fetch();
    return std::string(text, static_cast<size_t>(size));
}

std::optional<uint64_t> to_seed(PyObject* o) {
    // Null, an omitted optional argument, and None both mean no seed.
    if (!o || o == Py_None) return std::nullopt;
    return to_u64(o);
}

}  // namespace vesk::py
