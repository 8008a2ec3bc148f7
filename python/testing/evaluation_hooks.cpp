// Hook for the tests of the matching measures: the minimum-cost assignment
// of a square float64 cost matrix, as a list of the columns of the rows.
#include <Python.h>

#include <vector>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "evaluation/cluster/external/assignment.hpp"
#include "testing/hooks.hpp"

namespace {

PyObject* cluster_assignment(const vesk::py::Args& a) {
    const auto cost = a.convert(0, [](PyObject* o) { return vesk::py::borrow_array<double>(o, 2); });
    if (cost.view.rows != cost.view.cols) vesk::py::throw_value_error("cost matrix must be square");
    vesk::Matrix<double> storage;
    const vesk::MatrixView<double> rows = vesk::py::row_major(cost, storage);
    vesk::CostMatrix matrix(rows.rows);
    for (size_t i = 0; i < rows.rows; ++i)
        for (size_t j = 0; j < rows.cols; ++j) matrix(i, j) = rows(i, j);
    const std::vector<size_t> assigned = vesk::cluster_assignment(matrix, [] {});
    return vesk::testing::int_list(assigned);
}

}  // namespace

VESK_TESTING_FUNCTION(cluster_assignment, "cost")
