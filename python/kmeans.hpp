// The Python face of the dense k-means family: the KMeansParams record, the
// resolution of its init choice, the result tuples and the one body that
// every dense k-means function is made from (see kmeans_entry.hpp).
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "binding/classes.hpp"
#include "binding/ref.hpp"
#include "cluster/kmeans/init/init_method.hpp"
#include "cluster/kmeans/params.hpp"
#include "cluster/kmeans/result.hpp"

namespace vesk::py {

// What a KMeansParams instance holds: the plain fields and the init object
// (null when absent).
struct KMeansParamsRecord {
    KMeansParams fields;
    Ref init;
};

ClassObject& kmeans_params_class();

// Turns init (borrowed, null when absent), k, d and the seed (absent means
// 0) into an InitMethod; ValueError when it cannot.
template <class T>
InitMethod<T> resolve_init(PyObject* init, uint64_t k, uint64_t d, std::optional<uint64_t> seed);

// (centres (k, d), labels (n,) int64, n_iter, objective or None, aux or
// None), the arrays taking over the result's buffers.
template <class T>
PyObject* result_to_python(KMeansResult<T>&& result);

// Writes text through sys.stdout (nothing when it is None), in order with
// the program's own output.
void write_to_python_stdout(const std::string& text);

// Fuzzy c-means: (centres (k, d), memberships (n, k), labels (n,) int64,
// n_iter, objective).
template <class T>
PyObject* result_to_python(FuzzyCMeansResult<T>&& result);

}  // namespace vesk::py
