/*
 * Builds the Python tuple (scores, meta) from an OutlierResult. The score vector becomes a 1-D
 * NumPy array, and each metadata field is converted and put into a new dict. Every new object is
 * wrapped in a Ref as soon as it is checked.
 */
#include "outlier_result.hpp"

#include <string>
#include <utility>

#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"

namespace vesk::py {

namespace {

// Inserts a new value; the interpreter's error of a failed insertion is
// raised as it is.
void insert(PyObject* dict, const char* key, PyObject* new_value) {
    // Wrapping first means a failed constructor is reported before the dict is touched.
    // PyDict_SetItemString takes its own reference, so dropping this Ref leaves the dict as the
    // value's holder.
    Ref value(check_new(new_value));
    if (PyDict_SetItemString(dict, key, value.get()) < 0) throw PyError::fetch();
}

}  // namespace

template <class T>
PyObject* outlier_result_to_python(outlier::OutlierResult<T>&& result) {
    const auto n = static_cast<intptr_t>(result.scores.size());
    Ref scores(to_numpy(std::move(result.scores), {n}));
    Ref meta(check_new(PyDict_New()));
    {
        // Decoding is strict, so a label that is not valid UTF-8 makes PyUnicode_DecodeUTF8 return
        // null, and insert reports that error.
        const std::string label = std::move(result.label);
        insert(meta.get(), "label",
               PyUnicode_DecodeUTF8(label.data(), static_cast<Py_ssize_t>(label.size()), "strict"));
    }
    insert(meta.get(), "ascending", PyBool_FromLong(result.ascending));
    insert(meta.get(), "baseline", PyFloat_FromDouble(result.baseline));
    insert(meta.get(), "minimum", PyFloat_FromDouble(result.minimum));
    insert(meta.get(), "maximum", PyFloat_FromDouble(result.maximum));
    insert(meta.get(), "theoretical_minimum", PyFloat_FromDouble(result.theoretical_minimum));
    insert(meta.get(), "theoretical_maximum", PyFloat_FromDouble(result.theoretical_maximum));
    return check_new(PyTuple_Pack(2, scores.get(), meta.get()));
}

// Only float and double results are instantiated here.
template PyObject* outlier_result_to_python<float>(outlier::OutlierResult<float>&&);
template PyObject* outlier_result_to_python<double>(outlier::OutlierResult<double>&&);

}  // namespace vesk::py
