// Hooks for the tests of the mixture models: the regularised Cholesky
// factorisation, the log-sum-exp with its cut-off, and the EM stop rule
// driven by a scripted sequence of log-likelihoods.
#include <Python.h>

#include <cmath>
#include <limits>
#include <vector>

#include "binding/args.hpp"
#include "binding/error.hpp"
#include "binding/numpy.hpp"
#include "binding/ref.hpp"
#include "cluster/em/constants.hpp"
#include "cluster/em/expectation.hpp"
#include "cluster/em/models/common.hpp"
#include "cluster/em/optimizer.hpp"
#include "cluster/em/rows.hpp"
#include "testing/hooks.hpp"

namespace {

using vesk::py::Args;
using vesk::py::check_new;
using vesk::py::Ref;

template <class T>
std::vector<T> flat(PyObject* o, int ndim) {
    const auto a = vesk::py::borrow_array<T>(o, ndim);
    std::vector<T> out;
    for (size_t i = 0; i < a.view.rows; ++i)
        for (size_t j = 0; j < a.view.cols; ++j) out.push_back(a.view(i, j));
    return out;
}

bool is_float32(PyObject* array) {
    try {
        vesk::py::borrow_array<float>(array, 0);
        return true;
    } catch (const vesk::py::PyError&) {
        return false;
    }
}

template <class T>
PyObject* cholesky_as(const Args& a) {
    std::vector<T> matrix = flat<T>(a[0], 2);
    const auto d = static_cast<size_t>(std::llround(std::sqrt(static_cast<double>(matrix.size()))));
    std::vector<T> factor = a.given(1) ? flat<T>(a[1], 2) : std::vector<T>(d * d, T(0));
    const T log_norm = vesk::em::regularized_cholesky(matrix, d, factor, vesk::em::min_variance<T>, T(1),
                                                      static_cast<T>(d) * vesk::em::ln_2pi<T>);
    const auto side = static_cast<intptr_t>(d);
    Ref m(vesk::py::to_numpy(std::move(matrix), {side, side}));
    Ref f(vesk::py::to_numpy(std::move(factor), {side, side}));
    return check_new(Py_BuildValue("(OOd)", m.get(), f.get(), static_cast<double>(log_norm)));
}

// em_cholesky(matrix, previous=None): regularized_cholesky of the square
// float32 or float64 matrix with weight 1 and the component's earlier
// factor `previous` (zeros when None). Returns (matrix after, factor,
// log normaliser).
PyObject* em_cholesky(const Args& a) { return is_float32(a[0]) ? cholesky_as<float>(a) : cholesky_as<double>(a); }

// em_log_sum_exp(values): the expectation step's log-sum-exp of a float32
// or float64 vector.
PyObject* em_log_sum_exp(const Args& a) {
    if (is_float32(a[0])) {
        const auto v = flat<float>(a[0], 1);
        return check_new(PyFloat_FromDouble(vesk::em::log_sum_exp(v.data(), v.size())));
    }
    const auto v = flat<double>(a[0], 1);
    return check_new(PyFloat_FromDouble(vesk::em::log_sum_exp(v.data(), v.size())));
}

// One component whose log-density is the scripted log-likelihood of the
// current step: the first entry before any finalize, then one entry more
// per finalize (the last one repeated).
struct ScriptedComponent {
    static constexpr bool uses_first_pass = false;
    const std::vector<double>* script;
    size_t step = 0;
    double weight = 1;
    std::vector<double> mean;
    double log_weighted_density(const double*) const { return (*script)[std::min(step, script->size() - 1)]; }
    void reset_statistics() {}
    void accumulate(const double*, double) {}
    void finalize(double, double) { ++step; }
};

// em_stop_rule(log_likelihoods, delta, miniter, maxiter): the iteration
// count of a run whose mean log-likelihoods are the scripted ones.
PyObject* em_stop_rule(const Args& a) {
    const std::vector<double> script = flat<double>(a[0], 1);
    vesk::em::EmSettings<double> s{};
    s.delta = vesk::py::to_f64(a[1]);
    s.miniter = vesk::py::to_u64(a[2]);
    s.maxiter = vesk::py::to_u64(a[3]);
    s.min_log_likelihood = -std::numeric_limits<double>::infinity();
    const double point = 0;
    const vesk::em::DenseRows<double> rows{vesk::MatrixView<double>::row_major(&point, 1, 1)};
    std::vector<ScriptedComponent> one{ScriptedComponent{&script}};
    const auto out = vesk::em::em_worker<double>(rows, 1, std::move(one), s);
    return check_new(PyLong_FromUnsignedLongLong(out.iterations));
}

}  // namespace

VESK_TESTING_FUNCTION(em_cholesky, "matrix, previous=None")
VESK_TESTING_FUNCTION(em_log_sum_exp, "values")
VESK_TESTING_FUNCTION(em_stop_rule, "log_likelihoods, delta, miniter, maxiter")
