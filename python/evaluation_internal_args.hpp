// The arguments every internal cluster-validity measure shares, converted in
// one order: `data` (2-D float64), `labels` (1-D int64), `noise_label`
// (None or an int), `noise_handling` (a str), then the measure's own extra
// argument; then the copies of rows and labels, the noise handling parsed
// and the lengths compared.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "binding/args.hpp"
#include "binding/numpy.hpp"
#include "evaluation/cluster/internal/helpers.hpp"

namespace vesk::py {

// The arrays and options as converted, before anything is copied.
struct InternalArguments {
    ArrayView<double> data;
    ArrayView<int64_t> labels;
    std::optional<int64_t> noise_label;
    PyObject* noise_handling = nullptr;  // a str, or null for "ignore"
};

struct InternalInput {
    Matrix<double> storage;  // a copy of the data when it is not row-major
    eval::Rows rows;
    std::vector<int64_t> label_storage;  // a copy of the labels when they are strided
    std::span<const int64_t> labels;
    std::optional<int64_t> noise_label;
    eval::NoiseHandling handling = eval::NoiseHandling::Ignore;
    eval::Grouping group() const { return eval::group_by_label(labels, noise_label, handling); }
};

// Converts `data` and `labels` (arguments 0 and 1).
InternalArguments convert_arrays(const Args& a);
// Converts arguments 0 to 3.
InternalArguments convert_internal_arguments(const Args& a);

// The rows of `data` and the labels: views of the arrays when they are
// contiguous, else of copies held in `storage`. The panic exception unless
// there is one label per row.
eval::Rows rows_of(const ArrayView<double>& data, Matrix<double>& storage);
std::span<const int64_t> labels_of(const ArrayView<int64_t>& labels, std::vector<int64_t>& storage);
void require_one_label_per_row(const eval::Rows& rows, std::span<const int64_t> labels);

// Takes the rows and labels, parses the noise handling (ValueError for an unknown text) and
// compares the lengths.
InternalInput internal_input(const InternalArguments& args);

// Checks for pending signals between blocks of a measure that keeps the
// interpreter lock: a handler's exception (KeyboardInterrupt) ends the call.
void poll_signals();

}  // namespace vesk::py
