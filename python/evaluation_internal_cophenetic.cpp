// cophenetic_distance_vector(linkage) and cophenetic_corr(linkage1,
// linkage2): the cophenetic distances of SciPy-style linkage matrices and
// the Pearson correlation of two of them. On the calling thread, keeping
// the interpreter lock.
#include <Python.h>

#include "binding/functions.hpp"
#include "binding/numpy.hpp"
#include "evaluation/cluster/internal/cophenetic.hpp"

namespace vesk::py {
namespace {

ArrayView<double> linkage_argument(const Args& a, size_t i) {
    return a.convert(i, [](PyObject* o) { return borrow_array<double>(o, 2); });
}

// The cophenetic vector of one linkage matrix; ValueError for rows that
// merge a cluster with itself or merge one twice.
std::vector<double> cophenetic_vector(const ArrayView<double>& linkage) {
    Matrix<double> storage;
    const eval::LinkageHistory history = eval::split_linkage_matrix(row_major(linkage, storage));
    const size_t n = history.rows() + 1;
    if (const auto fault = eval::malformed_linkage(history, n)) throw_value_error(*fault);
    return eval::cophenetic_distances(history, n);
}

PyObject* cophenetic_distance_vector_body(const Args& a) {
    std::vector<double> distances = cophenetic_vector(linkage_argument(a, 0));
    const auto m = static_cast<intptr_t>(distances.size());
    return to_numpy(std::move(distances), {m});
}

PyObject* cophenetic_corr_body(const Args& a) {
    const ArrayView<double> first = linkage_argument(a, 0);
    const ArrayView<double> second = linkage_argument(a, 1);
    if (first.view.rows != second.view.rows) throw_value_error("linkage matrices must have the same number of rows");
    const std::vector<double> x = cophenetic_vector(first);
    const std::vector<double> y = cophenetic_vector(second);
    return check_new(PyFloat_FromDouble(eval::cophenetic_correlation(x, y)));
}

}  // namespace
}  // namespace vesk::py

VESK_FUNCTION(cophenetic_distance_vector, &vesk::py::cophenetic_distance_vector_body)
VESK_FUNCTION(cophenetic_corr, &vesk::py::cophenetic_corr_body)
