// Error kinds of the algorithm layer, which knows nothing of Python.
//
// An expected failure (bad input found during the computation, an interrupt)
// is a ComputeError carrying the text the user will read. A broken internal
// invariant is an InternalFault. The binding layer maps the first to
// RuntimeError and the second to its panic exception (or to RuntimeError
// "worker thread panicked" when it happens on a worker thread).
#pragma once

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

}  // namespace vesk
