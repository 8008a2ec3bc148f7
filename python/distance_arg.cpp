/*
 * Resolves distance names given from Python. Each name is lower-cased with str.lower and parsed
 * against either the full metric table or the k-d tree subset. A failed parse becomes a ValueError
 * carrying the parser's message. The templates are instantiated for float and double.
 */
#include "distance_arg.hpp"

#include "binding/ref.hpp"

namespace vesk::py {

std::string lowered_name(PyObject* name) {
    to_str(name);  // the conversion error for anything that is not a str
    // Fetched once, from the str type itself, so a subclass's own lower is never called. The
    // unbound method then takes the name as its one argument.
    static PyObject* lower = check(PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyUnicode_Type), "lower"));
    PyObject* result = check(PyObject_CallOneArg(lower, name));
    // Owns the new reference from the call while to_str reads it, so it is released whether or not
    // the conversion throws.
    Ref owned(result);
    return to_str(result);
}

template <class T>
const DistanceMetric<T>& distance_from_name(PyObject* name) {
    const auto found = parse_distance<T>(lowered_name(name));
    if (!found) throw_value_error(found.error);
    return *found.metric;
}

template <class T>
const SurrogateMetric<T>& kd_tree_distance_from_name(PyObject* name) {
    const auto found = parse_kd_tree_distance<T>(lowered_name(name));
    if (!found) throw_value_error(found.error);
    return *found.metric;
}

template <class T>
const DistanceMetric<T>& distance_argument(const Args& a, size_t i) {
    // Converted through Args first, so a non-str fails with this argument's conversion error
    // before any lookup.
    a.convert(i, to_str);
    return distance_from_name<T>(a[i]);
}

template <class T>
const SurrogateMetric<T>& kd_tree_distance_argument(const Args& a, size_t i) {
    a.convert(i, to_str);
    return kd_tree_distance_from_name<T>(a[i]);
}

#define VESK_DISTANCE_ARG(T)                                                         \
    template const DistanceMetric<T>& distance_from_name<T>(PyObject*);              \
    template const SurrogateMetric<T>& kd_tree_distance_from_name<T>(PyObject*);     \
    template const DistanceMetric<T>& distance_argument<T>(const Args&, size_t);     \
    template const SurrogateMetric<T>& kd_tree_distance_argument<T>(const Args&, size_t);
VESK_DISTANCE_ARG(float)
VESK_DISTANCE_ARG(double)

}  // namespace vesk::py
