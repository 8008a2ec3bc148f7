/*
 * Converts the arguments shared by the internal cluster measures and prepares them for
 * computation. convert_internal_arguments extends convert_arrays with the noise label and
 * noise-handling text. internal_input then turns the converted arguments into an InternalInput: it
 * takes the rows and labels either as views of the arrays or as copies held in the input's own
 * storage, parses the handling and checks that the lengths match. Because the views may point into
 * that storage, the InternalInput must stay alive while the rows and labels are used.
 */
#include "evaluation_internal_args.hpp"

#include <cstring>

#include "api/errors.hpp"
#include "binding/interruptible.hpp"
#include "distance_arg.hpp"

namespace vesk::py {

InternalArguments convert_arrays(const Args& a) {
    InternalArguments out;
    // The data must be 2-D and the labels 1-D; any other shape fails at conversion.
    out.data = a.convert(0, [](PyObject* o) { return borrow_array<double>(o, 2); });
    out.labels = a.convert(1, [](PyObject* o) { return borrow_array<int64_t>(o, 1); });
    return out;
}

InternalArguments convert_internal_arguments(const Args& a) {
    InternalArguments out = convert_arrays(a);
    if (a.given(2)) out.noise_label = a.convert(2, to_i64);
    // Here the text is only checked to be a str. The object itself is kept and parsed later in
    // internal_input.
    if (a[3]) {
        a.convert(3, to_str);
        out.noise_handling = a[3];
    }
    return out;
}

eval::Rows rows_of(const ArrayView<double>& data, Matrix<double>& storage) { return row_major(data, storage); }

std::span<const int64_t> labels_of(const ArrayView<int64_t>& labels, std::vector<int64_t>& storage) {
    const size_t n = labels.view.cols;
    // A 1-D array is seen as one row, so its length is cols. When the array is aligned and
    // unit-strided it is used in place.
    if (labels.aligned && labels.view.col_stride == 1) return {labels.view.data, n};
    storage.resize(n);
    // Elements are copied byte by byte with memcpy, so unaligned or strided arrays are read
    // correctly. For example, with a byte stride of 16, element i is read from offset 16·i.
    for (size_t i = 0; i < n; ++i)
        std::memcpy(&storage[i], labels.bytes + static_cast<ptrdiff_t>(i) * labels.byte_strides[1], sizeof(int64_t));
    return storage;
}

void require_one_label_per_row(const eval::Rows& rows, std::span<const int64_t> labels) {
    require_equal(rows.rows, labels.size());
}

InternalInput internal_input(const InternalArguments& args) {
    InternalInput in;
    // A copy of rows in another layout takes seconds on a large array; it
    // polls for signals as the measures do.
    in.rows = run_polling([&] { return rows_of(args.data, in.storage); });
    in.labels = labels_of(args.labels, in.label_storage);
    in.noise_label = args.noise_label;
    // A missing text means "ignore". The text is lowered first, so "Merge" parses like "merge".
    const std::string text = args.noise_handling ? lowered_name(args.noise_handling) : std::string("ignore");
    const auto handling = eval::parse_noise_handling(text);
    if (!handling) throw_value_error("unknown noise_handling '" + text + "', valid: ignore, singletons, merge");
    in.handling = *handling;
    // The length check runs last, after the copy and the parsing.
    require_one_label_per_row(in.rows, in.labels);
    return in;
}

void poll_signals() {
    // PyErr_CheckSignals returns -1 when a handler raised. The pending Python exception is then
    // fetched into a C++ exception, which carries it back to the interpreter.
    if (PyErr_CheckSignals() == -1) throw PyError::fetch();
}

}  // namespace vesk::py
