"""Mixture models by EM: the Gaussian functions (diagonal, spherical and
full covariance, in the plain, "textbook" and "two_pass" forms) against
scikit-learn's GaussianMixture and NumPy references of one step, the von
Mises-Fisher functions on CSR rows, the stop rule, ties, the linear algebra,
argument handling, the same bytes for every pool size, and Ctrl-C."""

import hashlib
import os
import sys
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.mixture import GaussianMixture

import em_reference as ref
from revuvu import _vesk, _vesk_testing as t
from test_interruptible import interrupted_from_outside, latency, outputs_per_pool_size, sigint_after

SHAPES = {"diag": "diagonal_em", "spherical": "spherical_em", "full": "multivariate_em"}
VARIANTS = ["", "textbook", "two_pass"]


def fn(name, dtype=np.float64):
    return getattr(_vesk, name + ("_f64" if dtype == np.float64 else "_f32"))


def fit(f, data, k, *, miniter=0, maxiter=0, hard=False, prior=0.0, soft=False, min_ll=-np.inf, noise=0.0,
        variant="", seed=3, delta=0.0):
    return f(data, k, delta, miniter, maxiter, hard, prior, soft, min_ll, noise, variant, seed)


def blobs(n=240, d=3, k=3, seed=0, dtype=np.float64):
    """Well separated clusters with unequal spreads and no ties."""
    rng = np.random.default_rng(seed)
    centres = rng.normal(size=(k, d)) * 12
    parts = [c + rng.normal(size=(n // k, d)) * rng.uniform(0.5, 2.0, size=d) for c in centres]
    return np.concatenate(parts).astype(dtype)


# --- against scikit-learn ------------------------------------------------------------


@pytest.mark.parametrize("shape", list(SHAPES))
@pytest.mark.parametrize("variant, rtol", [("", 1e-9), ("textbook", 1e-9), ("two_pass", 1e-7)])
def test_one_soft_step_agrees_with_scikit_learn(shape, variant, rtol):
    X = blobs()
    k = 3
    f = fn(SHAPES[shape])
    w0, m0, v0, *_ = fit(f, X, k, variant=variant)
    w1, m1, v1, labels, soft, it, ll = fit(f, X, k, miniter=1, maxiter=1, variant=variant, soft=True)
    assert it == 1
    prec = np.array([np.linalg.inv(c) for c in v0]) if shape == "full" else 1.0 / np.asarray(v0)
    gm = GaussianMixture(k, covariance_type=shape, max_iter=1, n_init=1, tol=0, reg_covar=0,
                         weights_init=np.full(k, 1 / k), means_init=np.array(m0), precisions_init=prec)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        gm.fit(X)
    np.testing.assert_allclose(w1, gm.weights_, rtol=rtol)
    np.testing.assert_allclose(np.array(m1), gm.means_, rtol=rtol)
    np.testing.assert_allclose(np.array(v1), gm.covariances_, rtol=rtol)
    assert ll == pytest.approx(gm.score(X), rel=rtol)
    np.testing.assert_allclose(soft, gm.predict_proba(X), rtol=1e-6, atol=1e-12)
    assert np.array_equal(labels, gm.predict(X))


@pytest.mark.parametrize("shape", list(SHAPES))
def test_float32_follows_float64(shape):
    X = blobs()
    r64 = fit(fn(SHAPES[shape]), X, 3, miniter=3, maxiter=3)
    r32 = fit(fn(SHAPES[shape], np.float32), X.astype(np.float32), 3, miniter=3, maxiter=3)
    assert r32[0].dtype == np.float32 and r32[3].dtype == np.int64
    np.testing.assert_allclose(r32[0], r64[0], rtol=1e-4)
    np.testing.assert_allclose(np.array(r32[1]), np.array(r64[1]), rtol=1e-3, atol=1e-3)
    assert np.array_equal(r32[3], r64[3])
    assert r32[6] == float(np.float32(r32[6]))


# --- against NumPy references of one step ---------------------------------------------


@pytest.mark.parametrize("shape, step", [("diag", ref.diagonal_step), ("spherical", ref.spherical_step)])
@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("hard, prior", [(True, 0.0), (True, 2.5), (False, 2.5), (True, 0.5)])
def test_step_with_hard_assignment_and_prior(shape, step, variant, hard, prior):
    X = blobs(seed=4)
    f = fn(SHAPES[shape])
    start = fit(f, X, 3, variant=variant)[:3]
    w, m, v, *_ = fit(f, X, 3, miniter=1, maxiter=1, hard=hard, prior=prior, variant=variant)
    rw, rm, rv = step(X, start, hard, prior, variant)
    tol = 1e-7 if variant == "two_pass" and not hard else 1e-9
    np.testing.assert_allclose(w, rw, rtol=1e-9)
    np.testing.assert_allclose(np.array(m), rm, rtol=tol)
    np.testing.assert_allclose(np.array(v), rv, rtol=tol)


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("hard, prior", [(True, 0.0), (True, 3.0), (False, 3.0)])
def test_full_covariance_step_blends_with_the_initial_covariance(variant, hard, prior):
    # The first step with a prior blends with the covariance each component
    # was built from.
    X = blobs(seed=5)
    start = fit(_vesk.multivariate_em_f64, X, 3, variant=variant)[:3]
    w, m, c, *_ = fit(_vesk.multivariate_em_f64, X, 3, miniter=1, maxiter=1, hard=hard, prior=prior, variant=variant)
    rw, rm, rc = ref.full_step(X, start, hard, prior)
    tol = 1e-7 if variant == "two_pass" else 1e-9
    np.testing.assert_allclose(w, rw, rtol=1e-9)
    np.testing.assert_allclose(np.array(m), rm, rtol=tol)
    np.testing.assert_allclose(np.array(c), rc, rtol=tol, atol=1e-12)


def test_noise_component_step():
    X = np.concatenate([blobs(seed=6), [[60.0, -60.0, 60.0], [-70.0, 70.0, 0.0]]])
    min_ll = -30.0
    start = fit(_vesk.diagonal_em_f64, X, 3, min_ll=min_ll, noise=0.05)[:3]
    w, m, v, labels, soft, it, ll = fit(_vesk.diagonal_em_f64, X, 3, miniter=1, maxiter=1, min_ll=min_ll,
                                        noise=0.05, soft=True)
    rw, rm, rv, rlabels, rll = ref.noise_step(X, start, 0.05, min_ll)
    np.testing.assert_allclose(w, rw, rtol=1e-9)
    np.testing.assert_allclose(np.array(m), rm, rtol=1e-9)
    np.testing.assert_allclose(np.array(v), rv, rtol=1e-9)
    assert labels.tolist() == rlabels.tolist()
    assert labels[-2:].tolist() == [3, 3]  # the far points go to the noise
    assert soft.shape == (len(X), 3)
    assert ll == pytest.approx(rll, rel=1e-12)


# --- von Mises-Fisher on CSR rows -----------------------------------------------------


def csr_fixture(dtype=np.float64):
    """Rows on three directions; row 1 stores column 2 twice (the last value
    counts) and row 4 lists its columns out of order."""
    rng = np.random.default_rng(7)
    dirs = np.eye(6)[[0, 2, 4]] + 0.3
    rows = [dirs[i % 3] * rng.uniform(0.5, 2) + rng.uniform(0, 0.2, size=6) for i in range(30)]
    m = sp.csr_matrix(np.array(rows), dtype=dtype)
    data, indices, indptr = list(m.data), list(m.indices), list(m.indptr)
    s = indptr[1]
    data.insert(s + 2, 99.0)  # an earlier value of row 1, column 2, then overwritten
    indices.insert(s + 2, 2)
    indptr = indptr[:2] + [p + 1 for p in indptr[2:]]
    s4, e4 = indptr[4], indptr[5]
    data[s4:e4], indices[s4:e4] = data[s4:e4][::-1], indices[s4:e4][::-1]
    raw = sp.csr_matrix((np.array(data, dtype=dtype), np.array(indices), np.array(indptr)), shape=m.shape)
    return raw, m.toarray()


@pytest.mark.parametrize("hard", [False, True])
def test_von_mises_fisher_step_against_reference(hard):
    raw, dense = csr_fixture()
    start = fit(_vesk.von_mises_fisher_em_sparse_f64, raw, 3, variant=1.5)[:3]
    np.testing.assert_allclose(np.linalg.norm(np.array(start[1]), axis=1), 1.0)
    w, m, kappa, labels, _, it, _ = fit(_vesk.von_mises_fisher_em_sparse_f64, raw, 3, miniter=1, maxiter=1,
                                        hard=hard, variant=1.5)
    rw, rm, rk = ref.vmf_step(dense, start, hard)
    np.testing.assert_allclose(w, rw, rtol=1e-9)
    np.testing.assert_allclose(np.array(m), rm, rtol=1e-9, atol=1e-15)
    np.testing.assert_allclose(kappa, rk, rtol=1e-9)


@pytest.mark.parametrize("init_kappa, kappa0", [(-1.0, 0.0), (float("nan"), 0.0), (0.0, 0.0), (2.5, 2.5)])
def test_von_mises_fisher_initial_concentration(init_kappa, kappa0):
    raw, _ = csr_fixture()
    w, m, kappa, *_ = fit(_vesk.von_mises_fisher_em_sparse_f64, raw, 2, variant=init_kappa)
    assert kappa.tolist() == [kappa0, kappa0] and w.tolist() == [0.5, 0.5]


def test_von_mises_fisher_sparse_and_dense_rows_agree_bitwise():
    # The same matrix with and without a repeated column in one row: rows
    # with increasing columns are read sparsely, the other one densified.
    raw, dense = csr_fixture()
    clean = sp.csr_matrix(dense)
    a = fit(_vesk.von_mises_fisher_em_sparse_f64, raw, 3, miniter=4, maxiter=4, soft=True, variant=1.0)
    b = fit(_vesk.von_mises_fisher_em_sparse_f64, clean, 3, miniter=4, maxiter=4, soft=True, variant=1.0)
    assert a[4].tobytes() == b[4].tobytes() and a[6] == b[6]


def test_von_mises_fisher_rejects_non_csr():
    with pytest.raises(ValueError, match=r"^data must be a scipy.sparse.csr_matrix \(format='csr'\)$"):
        fit(_vesk.von_mises_fisher_em_sparse_f64, sp.csc_matrix(np.eye(3)), 1, variant=1.0)
    with pytest.raises(TypeError):
        fit(_vesk.von_mises_fisher_em_sparse_f32, sp.csr_matrix(np.eye(3)), 1, variant=1.0)  # float64 data


# --- the forms, the start and the stop rule --------------------------------------------


@pytest.mark.parametrize("variant, variance", [("", 1.0), ("textbook", 2.0), ("two_pass", 1.0)])
def test_far_from_origin_textbook_loses_precision(variant, variance):
    X = np.array([[1e8], [1e8 + 2]])
    _, m, v, *_ = fit(_vesk.diagonal_em_f64, X, 1, miniter=1, maxiter=1, hard=True, variant=variant)
    assert m[0].tolist() == [100000001.0] and v[0].tolist() == [variance]


@pytest.mark.parametrize("variant", ["", "textbook", "two_pass", "Textbook", "two-pass", "textbook ", "TWO_PASS"])
def test_only_exact_variant_names_select_a_form(variant):
    X = np.array([[1e8], [1e8 + 2]])
    v = fit(_vesk.diagonal_em_f64, X, 1, miniter=1, maxiter=1, hard=True, variant=variant)[2]
    assert v[0][0] == (2.0 if variant == "textbook" else 1.0)


@pytest.mark.parametrize("shape", list(SHAPES))
def test_maxiter_zero_returns_the_start(shape):
    X = blobs(n=30, d=2, k=2, seed=8)
    w, m, v, labels, soft, it, ll = fit(fn(SHAPES[shape]), X, 2, soft=True)
    assert it == 0 and w.tolist() == [0.5, 0.5]
    assert all(any(np.array_equal(mean, row) for row in X) for mean in m)
    pop = X.var(axis=0) * 2.0 ** -1  # k^(-2/d) = 1/2
    if shape == "diag":
        np.testing.assert_allclose(v, [pop, pop], rtol=1e-12)
    elif shape == "spherical":
        np.testing.assert_allclose(v, [pop.mean()] * 2, rtol=1e-12)
    else:
        c = np.maximum(np.cov(X.T, bias=True), 1e-10) / 2
        np.testing.assert_allclose(v, [c, c], rtol=1e-12)
    np.testing.assert_allclose(soft.sum(axis=1), 1.0)
    assert np.array_equal(labels, np.argmax(soft, axis=1))


def test_seed_none_is_seed_zero_and_runs_repeat():
    X = blobs(seed=9)
    a = fit(_vesk.diagonal_em_f64, X, 3, maxiter=5, soft=True, seed=None)
    b = fit(_vesk.diagonal_em_f64, X, 3, maxiter=5, soft=True, seed=0)
    c = fit(_vesk.diagonal_em_f64, X, 3, maxiter=5, soft=True, seed=1)
    assert digest(a) == digest(b) and digest(a) != digest(c)


@pytest.mark.parametrize("lls, delta, miniter, maxiter, expected", [
    ([0, 1, 2, 3], 0.5, 0, 0, 0),                          # no iteration at all
    ([0, 1, 1, 1, 1, 1], 0.0, 10, 4, 4),                   # miniter beyond maxiter: maxiter iterations
    ([0, 5, 9, 9, 9], 0.0, 0, 100, 3),                     # delta 0: an exactly equal value stops
    ([0, 5, 9, 9.5, 9.5 + 1e-9], 0.0, 0, 100, 5),    # a tiny change goes on
    ([0, 5, 9, 9, 9], 0.0, 5, 100, 5),                     # not before miniter
    ([0, 1, 10, 9, 8, 7, 6, 5, 4, 3], 0.5, 0, 100, 6),     # best last raised at 2: stops at 6
    ([0, 1, 10, 9, 8, 7, 6, 5, 4, 3], 0.5, 7, 100, 7),
    ([0, float("nan"), float("nan"), float("nan")], 1.0, 0, 9, 2),  # NaN: only the best-iteration rule stops
])
def test_stop_rule(lls, delta, miniter, maxiter, expected):
    assert t.em_stop_rule(np.array(lls, dtype=float), delta, miniter, maxiter) == expected


# --- ties ---------------------------------------------------------------------------------


def test_equal_responsibilities_give_the_last_component():
    X = np.ones((5, 2))
    labels = fit(_vesk.spherical_em_f64, X, 3, soft=True)[3]
    assert labels.tolist() == [2] * 5


@pytest.mark.parametrize("shape", list(SHAPES))
@pytest.mark.parametrize("variant", VARIANTS)
def test_component_without_rows(shape, variant):
    # Equal components tie everywhere: the last one takes every row in the
    # hard step and the first one is left empty.
    w, m, v, *_ = fit(fn(SHAPES[shape]), np.ones((4, 2)), 2, miniter=1, maxiter=1, hard=True, variant=variant)
    assert w.tolist() == [np.finfo(np.float64).eps, 1.0]
    kept = shape == "spherical" and variant == ""  # the plain spherical form keeps its mean
    assert m[0].tolist() == ([1.0, 1.0] if kept else [0.0, 0.0]) and m[1].tolist() == [1.0, 1.0]
    floor = {"diag": [1e-10, 1e-10], "spherical": 1e-10, "full": (np.eye(2) * 1e-10).tolist()}[shape]
    for j in (0, 1):
        assert np.asarray(v[j]).tolist() == floor


def test_noise_label_only_when_strictly_larger():
    # Every log-density sits at the floor: at the start noise and component
    # tie (the point stays), after one step the noise entry has risen.
    X = np.arange(6.0).reshape(6, 1)
    assert fit(_vesk.diagonal_em_f64, X, 1, min_ll=50.0, noise=0.9)[3].tolist() == [0] * 6
    r = fit(_vesk.diagonal_em_f64, X, 1, miniter=1, maxiter=1, min_ll=50.0, noise=0.9, hard=True)
    assert r[3].tolist() == [1] * 6


# --- linear algebra and the log-sum-exp ------------------------------------------------------


def test_cholesky_positive_definite_and_asymmetric_input():
    a = np.array([[4.0, 99.0, 0.0], [2.0, 5.0, 0.0], [0.5, 1.0, 3.0]])
    m, f, log_norm = t.em_cholesky(a)
    sym = np.tril(a) + np.tril(a, -1).T
    assert np.array_equal(m, sym)
    assert np.array_equal(f, np.tril(f))
    np.testing.assert_allclose(f @ f.T, sym, rtol=1e-14)
    assert log_norm == pytest.approx(-1.5 * ref.LN_2PI - np.log(np.diag(f)).sum(), rel=1e-14)


@pytest.mark.parametrize("case", ["ones64", "ones32", "nan", "d1", "zero", "kept"])
def test_cholesky_table(case):
    if case == "ones64":  # singular: the ridge t * 1e-10 / d makes it factor
        m, f, _ = t.em_cholesky(np.ones((2, 2)))
        assert m[0, 0] == 1 + 1e-10 and m[1, 1] == 1 + 1e-10 and m[0, 1] == 1.0
        np.testing.assert_allclose(f @ f.T, m, rtol=1e-12)
    elif case == "ones32":  # 1 + 1e-10 is 1 in float32: both attempts fail
        m, f, log_norm = t.em_cholesky(np.ones((2, 2), np.float32))
        assert f.dtype == np.float32 and np.array_equal(f, np.eye(2))
        assert log_norm == float(np.float32(-0.5) * np.float32(2 * np.float32(ref.LN_2PI)))
    elif case == "nan":
        m, f, _ = t.em_cholesky(np.array([[np.nan, 0.0], [0.0, 1.0]]))
        assert np.array_equal(f, np.eye(2))
    elif case == "d1":
        m, f, log_norm = t.em_cholesky(np.array([[1e-12]]))
        assert m[0, 0] == 1e-10 and f[0, 0] == np.sqrt(1e-10)
    elif case == "zero":
        m, f, log_norm = t.em_cholesky(np.zeros((3, 3)))
        assert np.array_equal(m, np.eye(3) * 1e-10)
        assert log_norm == pytest.approx(-1.5 * ref.LN_2PI - 3 * np.log(np.sqrt(1e-10)), rel=1e-14)
    else:  # a failure keeps the component's earlier factor
        previous = np.array([[2.0, 0.0], [1.0, 3.0]])
        m, f, log_norm = t.em_cholesky(np.array([[np.nan, 0.0], [0.0, 1.0]]), previous)
        assert np.array_equal(f, previous)
        assert log_norm == pytest.approx(-ref.LN_2PI - np.log(6.0), rel=1e-14)


@pytest.mark.parametrize("dtype, cut", [(np.float64, 35.350506209), (np.float32, float(np.float32(35.350506209)))])
def test_log_sum_exp_cut_off(dtype, cut):
    m = dtype(2.0)
    at = np.array([m, m - dtype(cut)], dtype=dtype)
    assert at[1] == m + dtype(-cut)  # exactly at the cut-off: left out
    assert t.em_log_sum_exp(at) == m
    if dtype == np.float64:  # just inside it counts (in float32 it is below rounding)
        inside = np.array([m, np.nextafter(at[1], dtype(10))], dtype=dtype)
        assert t.em_log_sum_exp(inside) > m
    assert t.em_log_sum_exp(np.array([m, m], dtype=dtype)) == float(m + np.log(dtype(2)))


# --- arguments and errors ----------------------------------------------------------------------


def call(f, **change):
    args = dict(data=np.ones((4, 2)), k=1, delta=0.0, miniter=0, maxiter=0, hard=False, prior=0.0,
                return_soft=False, min_log_likelihood=-1.0, noise_ratio=0.0, variant="", seed=None)
    if "sparse" in f.__name__:
        args["init_kappa"] = args.pop("variant") or 1.0
    args.update(change)
    return f(**args)


@pytest.mark.parametrize("change, error, text", [
    (dict(data=[[1.0]]), TypeError, "^argument 'data': 'list' object is not an instance of 'ndarray'$"),
    (dict(data=np.ones((2, 2), np.float32)), TypeError, "^argument 'data': 'ndarray' object is not an instance of 'ndarray'$"),
    (dict(data=np.ones(3)), TypeError, "^argument 'data': 'ndarray' object"),
    (dict(data=None), TypeError, "^argument 'data': 'None' is not an instance of 'ndarray'$"),
    (dict(data=None, k=-1), TypeError, "^argument 'data'"),  # dense: data first
    (dict(k=2.0), TypeError, "^argument 'k': "),
    (dict(k=-1), OverflowError, "^(?!argument)"),
    (dict(seed=2 ** 64), OverflowError, "^(?!argument)"),
    (dict(seed="1"), TypeError, "^argument 'seed': "),
    (dict(hard=1), TypeError, "^argument 'hard': 'int' object is not an instance of 'bool'$"),
    (dict(return_soft=None), TypeError, "^argument 'return_soft': 'None' is not an instance of 'bool'$"),
    (dict(delta="x"), TypeError, "^argument 'delta': "),
    (dict(variant=None), TypeError, "^argument 'variant': 'None' is not an instance of 'str'$"),
    (dict(variant="\udcff"), UnicodeEncodeError, "surrogate"),
    (dict(k=0), RuntimeError, "^worker thread panicked$"),
    (dict(data=np.ones((4, 0))), RuntimeError, "^worker thread panicked$"),
])
def test_argument_errors(change, error, text):
    with pytest.raises(error, match=text) as info:
        call(_vesk.diagonal_em_f64, **change)
    assert type(info.value) is error


@pytest.mark.parametrize("change", [dict(k=True), dict(k=np.int64(1)), dict(hard=np.True_), dict(delta=1),
                                    dict(seed=2 ** 64 - 1), dict(min_log_likelihood=-1.0), dict(variant="x")])
def test_accepted_arguments(change):
    assert call(_vesk.diagonal_em_f64, **change)[5] == 0


def test_keywords_strided_data_and_float32_overflow():
    X = blobs(n=60, d=4, seed=10)
    by_position = fit(_vesk.diagonal_em_f64, np.asfortranarray(X[::-1, ::2]), 2, maxiter=2, soft=True)
    by_keyword = call(_vesk.diagonal_em_f64, data=np.ascontiguousarray(X[::-1, ::2]), k=2, maxiter=2,
                      return_soft=True, min_log_likelihood=-np.inf, seed=3)
    assert digest(by_position) == digest(by_keyword)
    assert call(_vesk.diagonal_em_f32, data=np.ones((4, 2), np.float32), delta=1e40)[5] == 0


def test_sparse_reports_k_before_data_and_releases_nothing_on_error():
    with pytest.raises(TypeError, match="^argument 'k'"):
        call(_vesk.von_mises_fisher_em_sparse_f64, data=None, k=1.5)
    X = np.ones((4, 2))
    before = sys.getrefcount(X)
    with pytest.raises(TypeError, match="^argument 'seed'"):
        call(_vesk.diagonal_em_f64, data=X, seed=1.5)
    assert sys.getrefcount(X) == before
    assert call(_vesk.diagonal_em_f64, data=X)[5] == 0


def test_more_components_than_rows_is_the_panic_exception():
    with pytest.raises(BaseException, match="^`amount` of samples must be less than or equal to `length`$") as info:
        call(_vesk.spherical_em_f64, data=np.ones((2, 2)), k=3)
    assert type(info.value).__name__ == "PanicException"
    with pytest.raises(BaseException, match="^`amount`") as info:
        call(_vesk.von_mises_fisher_em_sparse_f64, data=sp.csr_matrix((0, 3)), k=1)
    assert type(info.value).__name__ == "PanicException"


@pytest.mark.huge_alloc
def test_responsibilities_beyond_memory_are_memory_error():
    n = 1 << 17
    with pytest.raises(MemoryError):
        call(_vesk.spherical_em_f64, data=np.arange(float(n)).reshape(n, 1), k=n)


DENSE_EM = [f"{shape}_f{bits}" for shape in SHAPES.values() for bits in (32, 64)]


@pytest.mark.huge_alloc
@pytest.mark.parametrize("name", DENSE_EM)
@pytest.mark.parametrize("shape", [(2**58, 1), (2**33, 3)])
def test_views_beyond_memory_are_refused_before_any_pass(name, shape):
    # A broadcast view costs nothing, but its responsibilities cannot exist:
    # refused at once, not after a pass over 2^58 rows.
    dtype = np.float32 if name.endswith("32") else np.float64
    data = np.broadcast_to(np.zeros((1, 1), dtype), shape)
    with pytest.raises(MemoryError):
        fit(getattr(_vesk, name), data, 3, maxiter=20, variant="textbook")


@pytest.mark.huge_alloc
@pytest.mark.parametrize("name", [*DENSE_EM, "von_mises_fisher_em_sparse_f64"])
def test_initial_means_beyond_memory_are_memory_error(name):
    data = sp.csr_matrix(np.ones((3, 2))) if "sparse" in name else np.ones((3, 2), np.float32 if "32" in name else float)
    with pytest.raises(MemoryError):
        fit(getattr(_vesk, name), data, 2**63, variant=1.0 if "sparse" in name else "")


# --- pool sizes and Ctrl-C --------------------------------------------------------------------------


def digest(result):
    h = hashlib.sha256()
    for item in result:
        for part in (item if isinstance(item, list) else [item]):
            h.update(np.asarray(part).tobytes() if part is not None else b"None")
    return h.hexdigest()


POOL_SCRIPT = """
import hashlib, numpy as np, scipy.sparse as sp, sys
sys.path.insert(0, {tests!r})
from test_em import blobs, digest, fit, fn, SHAPES, csr_fixture
from revuvu import _vesk
X = blobs(n=900, d=3, seed=11)
out = []
for shape in SHAPES.values():
    for variant in ("", "textbook", "two_pass"):
        for hard in (False, True):
            out.append(digest(fit(fn(shape), X, 4, maxiter=6, hard=hard, prior=0.5, soft=True, noise=0.01,
                                  min_ll=-40.0, variant=variant)))
raw, _ = csr_fixture()
for hard in (False, True):
    out.append(digest(fit(_vesk.von_mises_fisher_em_sparse_f64, raw, 3, maxiter=6, hard=hard, soft=True, variant=1.0)))
print(hashlib.sha256("".join(out).encode()).hexdigest())
"""


def test_same_bytes_for_every_pool_size():
    script = POOL_SCRIPT.format(tests=os.path.dirname(os.path.abspath(__file__)))
    assert len(set(outputs_per_pool_size(script, (1, 3, 8)))) == 1


@pytest.mark.parametrize("name", ["diagonal_em_f64", "multivariate_em_f64", "von_mises_fisher_em_sparse_f64"])
def test_ctrl_c_stops_a_long_fit(name):
    f = getattr(_vesk, name)
    if "sparse" in name:
        data, last = sp.random(20000, 50, density=0.1, format="csr", random_state=1), 1.0
    else:
        data, last = blobs(n=20000, d=4, seed=12), ""
    with sigint_after(0.3) as sent, pytest.raises(KeyboardInterrupt):
        f(data, 3, -1.0, 10 ** 9, 10 ** 9, False, 0.0, False, -np.inf, 0.0, last, 1)
    assert latency(sent) < 1.0


@pytest.mark.parametrize("name", ["diagonal_em_f32", "von_mises_fisher_em_sparse_f64"])
def test_ctrl_c_stops_the_set_up_of_very_wide_means(name):
    # Two rows of 5e7 columns: the 2 x d initial means and the components
    # built from them are gigabytes to write before the first pass; that
    # work runs on the worker without the interpreter lock and stops on the
    # signal from another process. (Dense data is a broadcast view that
    # costs nothing; the CSR matrix stores two values.)
    d = 50_000_000
    if "sparse" in name:
        data, last = sp.csr_matrix((np.ones(2), ([0, 1], [0, 1])), shape=(2, d)), 1.0
    else:
        data, last = np.broadcast_to(np.ones((1, 1), np.float32), (2, d)), ""
    f = getattr(_vesk, name)
    took = interrupted_from_outside(0.3, lambda: fit(f, data, 2, miniter=10**9, maxiter=10**9, variant=last))
    assert took < 1.3


@pytest.mark.parametrize("variant", VARIANTS)
def test_ctrl_c_stops_the_initial_statistic(variant):
    # The full covariance of 2^20 rows of 200 columns takes seconds before
    # the first iteration; the signal comes from another process.
    data = np.broadcast_to(np.ones((1, 200)), (2**20, 200))
    took = interrupted_from_outside(0.5, lambda: fit(_vesk.multivariate_em_f64, data, 3, variant=variant))
    assert took < 1.5


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("variant", VARIANTS)
def test_ctrl_c_stops_the_initial_covariance_of_wide_rows(variant, dtype):
    # 200 rows of 5,000 columns: each row adds to all 12.5 million entries
    # of the lower triangle, seconds in all, though the pass has fewer rows
    # than a test of the token per 256 rows would need.
    row = np.random.default_rng(2).standard_normal((1, 5000)).astype(dtype)
    data = np.broadcast_to(row, (200, 5000))
    f = _vesk.multivariate_em_f32 if dtype == np.float32 else _vesk.multivariate_em_f64
    took = interrupted_from_outside(0.3, lambda: fit(f, data, 2, maxiter=5, variant=variant))
    assert took < 1.0


@pytest.mark.parametrize("variant", VARIANTS)
def test_ctrl_c_stops_the_iterations_on_wide_rows(variant):
    # 1,200 columns and 8 components: one row's densities are 6 million
    # dependent operations, so a block of 256 rows takes seconds; the set-up
    # takes a fraction of a second and the signal lands in the first
    # expectation step.
    data = np.random.default_rng(4).standard_normal((300, 1200))
    took = interrupted_from_outside(1.0, lambda: fit(_vesk.multivariate_em_f64, data, 8, miniter=50, maxiter=50,
                                                     variant=variant))
    assert took < 1.5
