// The mixture models by EM: the Python bodies of the Gaussian functions
// (dense data, three covariance shapes in three forms each) and of the von
// Mises-Fisher functions (CSR data), their drivers and the result tuple.
//
// A driver, on a worker thread, seeds the generator, draws k distinct rows
// as initial means, reserves the per-point buffers (so that impossible sizes
// are MemoryError before any pass), builds the components of the chosen form
// and runs em_worker; it then converts what that returns:
//   (weights, [means], variances, labels, soft or None, iterations, log_likelihood)
#include <Python.h>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/functions.hpp"
#include "binding/interruptible.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "cluster/em/build.hpp"
#include "cluster/em/csr_rows.hpp"
#include "cluster/em/models/diagonal.hpp"
#include "cluster/em/models/multivariate.hpp"
#include "cluster/em/models/spherical.hpp"
#include "cluster/em/models/textbook_diagonal.hpp"
#include "cluster/em/models/textbook_multivariate.hpp"
#include "cluster/em/models/textbook_spherical.hpp"
#include "cluster/em/models/two_pass_diagonal.hpp"
#include "cluster/em/models/two_pass_multivariate.hpp"
#include "cluster/em/models/two_pass_spherical.hpp"
#include "cluster/em/models/von_mises_fisher.hpp"
#include "cluster/em/optimizer.hpp"
#include "cluster/em/rows.hpp"
#include "random/pcg32.hpp"
#include "sparse.hpp"

namespace vesk::py {

namespace {

using namespace vesk::em;

// --- the result tuple ---------------------------------------------------------

// The family's entry for the variance parameters of every component: a list
// of arrays (diagonal: d variances, full: the d x d covariance) or one array
// of k values (spherical: the variance). The arrays take over the
// components' own vectors: a copy of a wide k x d would hold the
// interpreter lock for seconds.
template <class T, class Model>
PyObject* variances_entry(std::vector<Model>& components) {
    const auto k = static_cast<Py_ssize_t>(components.size());
    if constexpr (std::is_base_of_v<SphericalParameters<T>, Model> ||
                  std::is_same_v<VonMisesFisherComponent<T>, Model>) {
        std::vector<T> values;
        values.reserve(components.size());
        for (const Model& c : components) {
            if constexpr (std::is_same_v<VonMisesFisherComponent<T>, Model>) values.push_back(c.kappa);
            else values.push_back(c.variance);
        }
        return to_numpy(std::move(values), {static_cast<intptr_t>(k)});
    } else {
        Ref list(check_new(PyList_New(k)));
        for (Py_ssize_t j = 0; j < k; ++j) {
            Model& c = components[static_cast<size_t>(j)];
            const auto d = static_cast<intptr_t>(c.mean.size());
            PyObject* item;
            if constexpr (std::is_base_of_v<DiagonalParameters<T>, Model>)
                item = to_numpy(std::move(c.variances), {d});
            else
                item = to_numpy(std::move(c.covariance), {d, d});
            PyList_SET_ITEM(list.get(), j, item);
        }
        return list.release();
    }
}

template <class T, class Model>
PyObject* em_result_to_python(EmOutput<T, Model>&& out, size_t n) {
    const auto k = static_cast<Py_ssize_t>(out.components.size());
    std::vector<T> weights;
    weights.reserve(out.components.size());
    for (const Model& c : out.components) weights.push_back(c.weight);
    Ref weights_array(to_numpy(std::move(weights), {static_cast<intptr_t>(k)}));
    // The variances first: their array sizes are read from the means.
    Ref variances(variances_entry<T>(out.components));
    Ref means(check_new(PyList_New(k)));
    for (Py_ssize_t j = 0; j < k; ++j) {
        auto& mean = out.components[static_cast<size_t>(j)].mean;
        const auto d = static_cast<intptr_t>(mean.size());
        PyList_SET_ITEM(means.get(), j, to_numpy(std::move(mean), {d}));
    }
    out.components.clear();
    Ref labels(to_numpy_as(std::move(out.labels), numpy_type_of<int64_t>(), {static_cast<intptr_t>(n)}));
    Ref soft(out.soft ? to_numpy(std::move(*out.soft), {static_cast<intptr_t>(n), static_cast<intptr_t>(k)})
                      : Py_NewRef(Py_None));
    Ref iterations(check_new(PyLong_FromUnsignedLongLong(out.iterations)));
    Ref log_likelihood(check_new(PyFloat_FromDouble(static_cast<double>(out.log_likelihood))));
    PyObject* tuple = check_new(PyTuple_New(7));
    Ref* items[] = {&weights_array, &means, &variances, &labels, &soft, &iterations, &log_likelihood};
    for (Py_ssize_t i = 0; i < 7; ++i) PyTuple_SET_ITEM(tuple, i, items[i]->release());
    return tuple;
}

// --- the Gaussian drivers -----------------------------------------------------------

template <class T, class Model>
PyObject* run_gaussian(const MatrixView<T>& data, size_t k, const EmSettings<T>& settings,
                       std::optional<uint64_t> seed) {
    const DenseRows<T> rows{data};
    std::exception_ptr fault;  // of the steps that used to run on this thread
    auto out = run_interruptible([&]() -> std::optional<EmOutput<T, Model>> {
        std::optional<InitialMeans<T>> means;
        std::optional<EmBuffers<T>> buffers;
        if (!keeping_faults(fault, [&] {
                Pcg32 rng = Pcg32::from_seed(seed.value_or(0));  // None is seed 0
                means.emplace(random_rows_as_means<T>(rng, data, data.rows, data.cols, k));
                buffers.emplace(reserve_buffers(data.rows, k, data.cols, settings));
            }))
            return std::nullopt;
        std::vector<Model> components = build_components<Model>(data, *means, k);
        means.reset();
        return em_worker<T>(rows, k, std::move(components), settings, std::move(*buffers));
    });
    if (fault) std::rethrow_exception(fault);
    return em_result_to_python(std::move(*out), data.rows);
}

// The three forms of a covariance shape, chosen by the exact bytes of
// `variant`; any other text is the plain form.
template <template <class> class Plain, template <class> class Textbook, template <class> class TwoPass>
struct GaussianFamily {
    template <class T>
    static PyObject* run(const std::string& variant, const MatrixView<T>& data, size_t k, const EmSettings<T>& s,
                         std::optional<uint64_t> seed) {
        if (variant == "textbook") return run_gaussian<T, Textbook<T>>(data, k, s, seed);
        if (variant == "two_pass") return run_gaussian<T, TwoPass<T>>(data, k, s, seed);
        return run_gaussian<T, Plain<T>>(data, k, s, seed);
    }
};

using DiagonalFamily = GaussianFamily<DiagonalComponent, TextbookDiagonalComponent, TwoPassDiagonalComponent>;
using SphericalFamily = GaussianFamily<SphericalComponent, TextbookSphericalComponent, TwoPassSphericalComponent>;
using MultivariateFamily =
    GaussianFamily<MultivariateComponent, TextbookMultivariateComponent, TwoPassMultivariateComponent>;

// --- the von Mises-Fisher driver -----------------------------------------------------

template <class T>
PyObject* run_von_mises_fisher_em_sparse(PyObject* object, size_t k, const EmSettings<T>& settings, T init_kappa,
                                         std::optional<uint64_t> seed) {
    const ExtractedCsr<T> csr = extract_csr_matrix<T>(object);
    const CsrMatrix<T>& m = csr.matrix;
    std::exception_ptr fault;  // of the steps that used to run on this thread
    using Output = EmOutput<T, VonMisesFisherComponent<T>>;
    auto out = run_interruptible([&]() -> std::optional<Output> {
        std::optional<EmBuffers<T>> buffers;
        std::vector<VonMisesFisherComponent<T>> components;
        if (!keeping_faults(fault, [&] {
                const T kappa0 = max_ignoring_nan(init_kappa, T(0));
                Pcg32 rng = Pcg32::from_seed(seed.value_or(0));
                InitialMeans<T> means = random_rows_as_means<T>(rng, m, m.nrows, m.ncols, k);
                buffers.emplace(reserve_buffers(m.nrows, k, m.ncols, settings));
                components = components_from_means<VonMisesFisherComponent<T>>(means, k, m.ncols, kappa0);
            }))
            return std::nullopt;
        const CsrRows<T> rows(m);
        return em_worker<T>(rows, k, std::move(components), settings, std::move(*buffers));
    });
    if (fault) std::rethrow_exception(fault);
    return em_result_to_python(std::move(*out), m.nrows);
}

// --- the Python bodies --------------------------------------------------------------

template <class T>
T element(const Args& a, size_t i) {
    return a.convert(i, [](PyObject* o) { return static_cast<T>(to_f64(o)); });
}

// Parameters 1 to 9 (k to noise_ratio), converted in order.
template <class T>
EmSettings<T> convert_settings(const Args& a, uint64_t& k) {
    k = a.convert(1, to_u64);
    EmSettings<T> s{};
    s.delta = element<T>(a, 2);
    s.miniter = a.convert(3, to_u64);
    s.maxiter = a.convert(4, to_u64);
    s.hard = a.convert(5, to_bool);
    s.prior = element<T>(a, 6);
    s.return_soft = a.convert(7, to_bool);
    s.min_log_likelihood = element<T>(a, 8);
    s.noise_ratio = element<T>(a, 9);
    return s;
}

template <class T, class Family>
PyObject* dense_em_entry(const Args& a) {
    const ArrayView<T> data = a.convert(0, [](PyObject* o) { return borrow_array<T>(o, 2); });
    uint64_t k = 0;
    const EmSettings<T> settings = convert_settings<T>(a, k);
    const std::string variant = a.convert(10, to_str);
    const std::optional<uint64_t> seed = a.convert(11, to_seed);
    // Misaligned arrays cannot be viewed by element strides: copied.
    Matrix<T> storage;
    const MatrixView<T> view = data.aligned ? data.view : row_major(data, storage);
    return Family::run(variant, view, static_cast<size_t>(k), settings, seed);
}

// The CSR matrix is read by the driver, after every other argument.
template <class T>
PyObject* sparse_em_entry(const Args& a) {
    uint64_t k = 0;
    const EmSettings<T> settings = convert_settings<T>(a, k);
    const T init_kappa = element<T>(a, 10);
    const std::optional<uint64_t> seed = a.convert(11, to_seed);
    return run_von_mises_fisher_em_sparse<T>(a[0], static_cast<size_t>(k), settings, init_kappa, seed);
}

}  // namespace

}  // namespace vesk::py

VESK_FUNCTION(diagonal_em_f32, (&vesk::py::dense_em_entry<float, vesk::py::DiagonalFamily>))
VESK_FUNCTION(diagonal_em_f64, (&vesk::py::dense_em_entry<double, vesk::py::DiagonalFamily>))
VESK_FUNCTION(spherical_em_f32, (&vesk::py::dense_em_entry<float, vesk::py::SphericalFamily>))
VESK_FUNCTION(spherical_em_f64, (&vesk::py::dense_em_entry<double, vesk::py::SphericalFamily>))
VESK_FUNCTION(multivariate_em_f32, (&vesk::py::dense_em_entry<float, vesk::py::MultivariateFamily>))
VESK_FUNCTION(multivariate_em_f64, (&vesk::py::dense_em_entry<double, vesk::py::MultivariateFamily>))
VESK_FUNCTION(von_mises_fisher_em_sparse_f32, (&vesk::py::sparse_em_entry<float>))
VESK_FUNCTION(von_mises_fisher_em_sparse_f64, (&vesk::py::sparse_em_entry<double>))
