// Taking a SciPy csr_matrix from Python: its five attributes are read, the
// three arrays are held (with a reference each) for the length of the call
// and the structure is checked once, so that algorithms can walk the rows
// without further checks.
#pragma once

#include <Python.h>

#include "api/csr.hpp"
#include "binding/ref.hpp"

namespace vesk::py {

template <class T>
struct ExtractedCsr {
    CsrMatrix<T> matrix;
    Ref data, indices, indptr;  // keep the arrays alive while `matrix` is used
};

// The matrix of `object`, or the PyError of the first failed step, to be
// raised unchanged (no argument name is prefixed).
template <class T>
ExtractedCsr<T> extract_csr_matrix(PyObject* object);

}  // namespace vesk::py
