// The spherical k-means functions: five forms over dense arrays and over
// CSR matrices, for float32 and float64. The body borrows the data and the
// KMeansParams object for the whole call, resolves the init choice and runs
// the form on a worker thread with the interpreter lock released, so that
// Ctrl-C stops it; an internal fault of the run is raised as the panic
// exception with its text, as on the calling thread.
#include <Python.h>

#include <optional>
#include <string>
#include <utility>

#include "binding/args.hpp"
#include "binding/classes.hpp"
#include "binding/functions.hpp"
#include "binding/interruptible.hpp"
#include "binding/numpy.hpp"
#include "cluster/kmeans/spherical/forms.hpp"
#include "kmeans.hpp"
#include "sparse.hpp"

namespace vesk::py {

namespace {

using spherical::Form;

template <class T, class Data>
PyObject* run_form(Form form, const KMeansParams& fields, PyObject* init_choice, const Data& data, size_t d) {
    InitMethod<T> init = resolve_init<T>(init_choice, fields.k, d, fields.seed);
    std::optional<std::string> fault;
    KMeansResult<T> result = run_interruptible([&]() -> KMeansResult<T> {
        try {
            return spherical::run_spherical<T>(form, init, data, fields.k, fields.max_iter,
                                               static_cast<T>(fields.tol));
        } catch (const InternalFault& e) {
            fault = e.what();
            return {};
        }
    });
    if (fault) throw InternalFault(*fault);
    return result_to_python(std::move(result));
}

template <class T, Form F>
PyObject* dense_spherical(const Args& a) {
    const ArrayView<T> data = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    auto* params = a.convert(1, [](PyObject* o) { return instance_of<KMeansParamsRecord>(o, kmeans_params_class()); });
    const SharedBorrow borrow(params->borrow_count);  // setters fail until the call returns
    Matrix<T> storage;  // misaligned arrays cannot be viewed by element strides: copied
    const MatrixView<T> view = data.aligned ? data.view : row_major(data, storage);
    return run_form<T>(F, params->record.fields, params->record.init.get(), view, view.cols);
}

// `params` is taken before `data`, whose extraction errors are raised as
// they come.
template <class T, Form F>
PyObject* sparse_spherical(const Args& a) {
    auto* params = a.convert(1, [](PyObject* o) { return instance_of<KMeansParamsRecord>(o, kmeans_params_class()); });
    const SharedBorrow borrow(params->borrow_count);
    const ExtractedCsr<T> data = extract_csr_matrix<T>(a[0]);
    return run_form<T>(F, params->record.fields, params->record.init.get(), data.matrix, data.matrix.ncols);
}

}  // namespace

}  // namespace vesk::py

#define VESK_SPHERICAL(name, form)                                                                    \
    VESK_FUNCTION(spherical_##name##_f32, (&::vesk::py::dense_spherical<float, form>))                 \
    VESK_FUNCTION(spherical_##name##_f64, (&::vesk::py::dense_spherical<double, form>))                \
    VESK_FUNCTION(spherical_##name##_sparse_f32, (&::vesk::py::sparse_spherical<float, form>))         \
    VESK_FUNCTION(spherical_##name##_sparse_f64, (&::vesk::py::sparse_spherical<double, form>))

VESK_SPHERICAL(lloyd, ::vesk::spherical::Form::lloyd)
VESK_SPHERICAL(elkan, ::vesk::spherical::Form::elkan)
VESK_SPHERICAL(simp_elkan, ::vesk::spherical::Form::simp_elkan)
VESK_SPHERICAL(hamerly, ::vesk::spherical::Form::hamerly)
VESK_SPHERICAL(simp_hamerly, ::vesk::spherical::Form::simp_hamerly)
