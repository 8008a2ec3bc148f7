// The module's only exported symbol.
#include <Python.h>

namespace vesk::py {
PyObject* module_definition();
}

PyMODINIT_FUNC PyInit__vesk(void) { return vesk::py::module_definition(); }
