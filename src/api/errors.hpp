// Error kinds of the algorithm layer, which knows nothing of Python.
//
// An expected failure (bad input found during the computation, an interrupt)
// is a ComputeError carrying the text the user will read. A broken internal
// invariant is an InternalFault. The binding layer maps the first to
// RuntimeError and the second to its panic exception (or to RuntimeError
// "worker thread panicked" when it happens on a worker thread).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace vesk {

struct ComputeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct InternalFault : std::logic_error {
    using std::logic_error::logic_error;
};

// Raises an InternalFault with `text` unless `ok` holds. Used where an
// algorithm states an assertion on its input.
inline void require(bool ok, const char* text) {
    if (!ok) throw InternalFault(text);
}

// Raises an InternalFault "<text> (left: <left>, right: <right>)" unless the
// two sizes are equal: the assertion that two inputs have the same length.
inline void require_equal(size_t left, size_t right, const char* text = "lengths differ") {
    if (left != right)
        throw InternalFault(std::string(text) + " (left: " + std::to_string(left) +
                            ", right: " + std::to_string(right) + ")");
}

}  // namespace vesk
