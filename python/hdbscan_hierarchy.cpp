// HdbscanHierarchyF32 and HdbscanHierarchyF64: the record as arrays
// (core distances, SciPy linkage matrix) and its three extractions. No
// constructor: instances come only from the HDBSCAN functions. The methods
// run on the calling thread with the interpreter lock held.
#include "hdbscan_hierarchy.hpp"

#include <Python.h>

#include <cstdint>
#include <vector>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "binding/record_class.hpp"
#include "binding/ref.hpp"
#include "cluster/hdbscan/extraction.hpp"
#include "hierarchical.hpp"

namespace vesk::py {
namespace {

using hdbscan::HdbscanHierarchy;

// The returned reference stays valid only while the borrow held in the caller's optional lives.
// Each method therefore declares its borrow first, so the borrow outlasts every use of the record.
template <class T>
const HdbscanHierarchy<T>& record_of(PyObject* self, std::optional<SharedBorrow>& borrow) {
    return shared_record<HdbscanHierarchy<T>>(self, hdbscan_hierarchy_class<T>(), borrow);
}

// The ids are copied into int64 because the NumPy array is built as signed 64-bit.
PyObject* ids_to_numpy(const std::vector<uint64_t>& ids) {
    std::vector<int64_t> out(ids.begin(), ids.end());
    const auto n = static_cast<intptr_t>(out.size());
    return to_numpy(std::move(out), {n});
}

// The Ref is taken by value. PyDict_SetItemString adds its own reference to the value, and the Ref
// drops the one it holds when the function returns. A failure is turned into a C++ exception.
void set_item(PyObject* dict, const char* key, Ref value) {
    if (PyDict_SetItemString(dict, key, value.get()) < 0) throw PyError::fetch();
}

// {"nodes": [{"distance", "members", "children"}, ...], "roots": array}
template <class T>
Ref tree_to_dict(const hdbscan::ExtractedTree<T>& tree) {
    // Each node becomes a dict holding its distance as a float and its members and children as
    // int64 arrays. PyList_Append keeps its own reference, so the item's Ref releases the one it
    // holds.
    Ref nodes(check_new(PyList_New(0)));
    for (const auto& node : tree.nodes) {
        Ref item(check_new(PyDict_New()));
        set_item(item.get(), "distance", Ref(check_new(PyFloat_FromDouble(static_cast<double>(node.distance)))));
        set_item(item.get(), "members", Ref(ids_to_numpy(node.members)));
        set_item(item.get(), "children", Ref(ids_to_numpy(node.children)));
        if (PyList_Append(nodes.get(), item.get()) < 0) throw PyError::fetch();
    }
    Ref out(check_new(PyDict_New()));
    // Moving the list into set_item hands over the only remaining reference.
    set_item(out.get(), "nodes", std::move(nodes));
    set_item(out.get(), "roots", Ref(ids_to_numpy(tree.roots)));
    return out;
}

template <class T>
PyObject* core_distances(PyObject* self) {
    std::optional<SharedBorrow> borrow;
    // The core distances are copied out while the borrow is held, and only the copy is handed to
    // to_numpy.
    std::vector<T> values = record_of<T>(self, borrow).core_distances;
    const auto n = static_cast<intptr_t>(values.size());
    return to_numpy(std::move(values), {n});
}

template <class T>
PyObject* to_scipy_linkage(PyObject* self) {
    std::optional<SharedBorrow> borrow;
    return scipy_linkage_array(record_of<T>(self, borrow).history);
}

template <class T>
PyObject* extract_clusters_with_noise(PyObject* self, const Args& a) {
    std::optional<SharedBorrow> borrow;
    const auto& record = record_of<T>(self, borrow);
    // The arguments are read positionally in the order given in the signature below: num_clusters
    // first, then min_cluster_size.
    const uint64_t num_clusters = a.convert(0, to_u64);
    const uint64_t min_cluster_size = a.convert(1, to_u64);
    std::vector<int64_t> labels = hdbscan::extract_clusters_with_noise(record, num_clusters, min_cluster_size);
    const auto n = static_cast<intptr_t>(labels.size());
    return to_numpy(std::move(labels), {n});
}

template <class T>
PyObject* extract_simplified(PyObject* self, const Args& a) {
    std::optional<SharedBorrow> borrow;
    const auto& record = record_of<T>(self, borrow);
    const uint64_t min_cluster_size = a.convert(0, to_u64);
    return tree_to_dict(hdbscan::extract_simplified(record, min_cluster_size)).release();
}

template <class T>
PyObject* extract_hdbscan(PyObject* self, const Args& a) {
    std::optional<SharedBorrow> borrow;
    const auto& record = record_of<T>(self, borrow);
    const uint64_t min_cluster_size = a.convert(0, to_u64);
    // The hierarchical flag is passed to the extraction. Either way the result carries both a tree
    // and the GLOSH scores.
    const bool hierarchical = a.convert(1, to_bool);
    auto result = hdbscan::extract_hdbscan(record, min_cluster_size, hierarchical);
    Ref out(check_new(PyDict_New()));
    set_item(out.get(), "hierarchy", tree_to_dict(result.hierarchy));
    const auto n = static_cast<intptr_t>(result.glosh.size());
    // The GLOSH vector is moved into a 1-D array after its length has been read.
    set_item(out.get(), "glosh", Ref(to_numpy(std::move(result.glosh), {n})));
    return out.release();
}

// For one element type, this defines five methods, a ClassSpec listing them and the record class.
// T must be a single token so that pasting yields names such as core_distances_f32.
#define VESK_HDBSCAN_METHODS(T, Class)                                                                          \
    VESK_METHOD_NOARGS(core_distances_##T, Class, "core_distances", "$self", "", &core_distances<T>);           \
    VESK_METHOD_NOARGS(to_scipy_linkage_##T, Class, "to_scipy_linkage", "$self", "", &to_scipy_linkage<T>);     \
    VESK_METHOD(extract_clusters_with_noise_##T, Class, "extract_clusters_with_noise",                          \
                "$self, num_clusters, min_cluster_size", "", &extract_clusters_with_noise<T>);                  \
    VESK_METHOD(extract_simplified_##T, Class, "extract_simplified", "$self, min_cluster_size", "",             \
                &extract_simplified<T>);                                                                         \
    VESK_METHOD(extract_hdbscan_##T, Class, "extract_hdbscan", "$self, min_cluster_size, hierarchical", "",     \
                &extract_hdbscan<T>);                                                                            \
    ClassSpec describe_##T() {                                                                                  \
        return record_class_spec<HdbscanHierarchy<T>>(Class, "",                                                \
                                                      {&core_distances_##T, &to_scipy_linkage_##T,              \
                                                       &extract_clusters_with_noise_##T, &extract_simplified_##T, \
                                                       &extract_hdbscan_##T});                                  \
    }                                                                                                           \
    VESK_RECORD_CLASS(T, Class)

using f32 = float;
using f64 = double;
// The f32 and f64 aliases exist to give the macro one-token type names for the pasted identifiers.
VESK_HDBSCAN_METHODS(f32, "HdbscanHierarchyF32")
VESK_HDBSCAN_METHODS(f64, "HdbscanHierarchyF64")

}  // namespace

// Each specialization returns the class object for its element type. record_of and the HDBSCAN
// builders look the class up through these.
template <>
ClassObject& hdbscan_hierarchy_class<float>() { return class_f32; }
template <>
ClassObject& hdbscan_hierarchy_class<double>() { return class_f64; }

}  // namespace vesk::py
