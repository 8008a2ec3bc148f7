// Shared pieces of the hierarchical bindings: the merge-history classes,
// the conversion of precomputed distances, linkage-name tables and the
// preparation of raw data rows.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "api/condensed_distance_matrix.hpp"
#include "api/data.hpp"
#include "binding/classes.hpp"
#include "binding/numpy.hpp"
#include "cluster/hierarchical/merge_history.hpp"

namespace vesk::py {

// MergeHistoryF32 (T = float) or MergeHistoryF64 (T = double).
template <class T>
ClassObject& merge_history_class();

// A new instance that owns the history (its point count is dropped).
template <class T>
PyObject* wrap_merge_history(hierarchical::MergeHistory<T>&& history);

// The history as a SciPy linkage matrix, rows (idx1, idx2, distance, size)
// with ids and sizes rounded to T.
template <class T>
PyObject* scipy_linkage_array(const hierarchical::MergeHistory<T>& history);

// The `data` of distance "precomputed": a condensed vector in SciPy pdist
// order or a square matrix (lower triangle read), in condensed order.
template <class T>
CondensedDistanceMatrix<T> precomputed_to_condensed(PyObject* data);

// The same in two halves: the checks on the calling thread, and the copy
// into condensed order (seconds for large inputs) where the computation
// runs, stopping with ComputeError "interrupted" once the call is
// cancelled. The array must stay alive in between.
template <class T>
struct PrecomputedInput {
    const T* pdist = nullptr;  // a condensed vector in SciPy order, or
    MatrixView<T> square;      // a square matrix (lower triangle read)
    Matrix<T> storage;         // the square matrix's row-major copy, when needed
    size_t n = 0;
};
template <class T>
PrecomputedInput<T> check_precomputed(PyObject* data);
template <class T>
void copy_precomputed(const PrecomputedInput<T>& input, CondensedDistanceMatrix<T>& out);

// Which (lower-cased) linkage names are accepted, and the ValueError text
// for others.
struct LinkageNames {
    bool (*known)(std::string_view name);
    const char* error;
};

extern const LinkageNames matrix_linkage_names;      // 15 names
extern const LinkageNames set_linkage_names;         // 19 names
extern const LinkageNames geometric_linkage_names;   // 11 names
extern const LinkageNames incremental_linkage_names; // 11 names, its own message

// The linkage lower-cased with ASCII rules, or the table's ValueError.
std::string validate_linkage(const std::string& linkage, const LinkageNames& table);

// The rows of a borrowed 2-D array, each a contiguous run: read in place
// when the column stride is one element, else copied once into `storage`.
template <class T>
DataSource<T> contiguous_rows(const ArrayView<T>& array, Matrix<T>& storage);

}  // namespace vesk::py
