"""Spherical k-means, the five forms over dense arrays and CSR matrices:
spherical Lloyd against a NumPy reference bit for bit, the bound forms
against spherical Lloyd (every bound checked as it is made), sparse against
dense, the stop rules, the errors and Ctrl-C."""
import time

import numpy as np
import pytest
import scipy.sparse as sp
from csr_cases import awkward_csr, csr_like
from spherical_reference import dot, seeded, spherical_lloyd
from test_interruptible import sigint_after

from revuvu import _vesk
from revuvu import _vesk_testing as t

P = _vesk.KMeansParams
FORMS = ["lloyd", "elkan", "simp_elkan", "hamerly", "simp_hamerly"]
BOUND_FORMS = FORMS[1:]
SUFFIX = {np.float32: "f32", np.float64: "f64"}


def fn(form, dtype, sparse=False):
    return getattr(_vesk, f"spherical_{form}{'_sparse' if sparse else ''}_{SUFFIX[dtype]}")


def unit_rows(x):
    return (x / np.linalg.norm(x, axis=1, keepdims=True)).astype(x.dtype)


def assert_same_run(got, expected):
    np.testing.assert_array_equal(got[0], expected[0])
    np.testing.assert_array_equal(got[1], expected[1])
    assert got[2] == expected[2]


def threads():
    return _vesk.get_sarnu_parallelism()


# --- spherical Lloyd against the reference ------------------------------------------------

@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("d", [3, 7, 8, 17])
@pytest.mark.parametrize("init", ["first", "fixed"])
def test_lloyd_matches_reference_bit_for_bit(dtype, d, init):
    rng = np.random.default_rng(d)
    # Rows of different lengths: similarities carry the length of the point.
    data = (rng.normal(size=(90, d)) * rng.uniform(0.5, 2.0, size=(90, 1))).astype(dtype)
    k = 13  # one block of eight centres and a remainder in the vector kernels
    start = data[:k].copy() if init == "first" else rng.normal(size=(k, d)).astype(dtype)
    ref_centres, ref_labels, ref_iter, ref_objective = spherical_lloyd(data, start, 40, threads())
    got = fn("lloyd", dtype)(data, P(k, max_iter=40, tol=0.0, init=init if init == "first" else start))
    np.testing.assert_array_equal(got[0], ref_centres)
    np.testing.assert_array_equal(got[1], ref_labels)
    assert got[2] == ref_iter and got[3] == float(ref_objective) and got[4] is None


# --- bound forms against spherical Lloyd -----------------------------------------------------

def far_seeds(rng, n, d, k, dtype):
    """Unit rows around k directions, seeded from the opposite directions:
    negative similarities and large first moves."""
    directions = unit_rows(rng.normal(size=(k, d)))
    data = unit_rows(directions[rng.integers(0, k, size=n)] + 0.6 * rng.normal(size=(n, d))).astype(dtype)
    seeds = (-directions + 0.3 * rng.normal(size=(k, d))).astype(dtype)
    return data, seeds


def spread(rng, n, d, k, dtype):
    data = unit_rows(rng.normal(size=(n, d))).astype(dtype)
    return data, data[rng.choice(n, size=k, replace=False)].copy()


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("make, n, d, k, seed", [
    (far_seeds, 400, 3, 6, 1), (far_seeds, 300, 2, 5, 2), (far_seeds, 500, 9, 12, 3),
    (spread, 400, 3, 20, 4), (spread, 300, 16, 9, 5), (spread, 200, 2, 7, 6),
])
def test_bound_forms_equal_lloyd_on_unit_rows(dtype, make, n, d, k, seed):
    data, seeds = make(np.random.default_rng(seed), n, d, k, dtype)
    params = P(k, max_iter=500, tol=0.0, init=seeds)
    expected = fn("lloyd", dtype)(data, params)
    assert expected[2] > 3
    for form in BOUND_FORMS:
        got = fn(form, dtype)(data, params)
        assert_same_run(got, expected)
        assert got[3] is None and got[4] is None
        # The same run with every bound checked after each loosening.
        assert_same_run(t.spherical_checked(form, data, seeds, 500), expected)


# --- sparse against dense ------------------------------------------------------------------------

INDEX_WIDTHS = [(np.int32, np.int32), (np.int32, np.int64), (np.int64, np.int32), (np.int64, np.int64)]


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("d, widths", [(2, INDEX_WIDTHS[0]), (3, INDEX_WIDTHS[1]), (8, INDEX_WIDTHS[2]),
                                       (19, INDEX_WIDTHS[3]), (27, INDEX_WIDTHS[0])])
def test_sparse_equals_dense(dtype, d, widths):
    rng = np.random.default_rng(d)
    m, dense = awkward_csr(rng, 150, d, dtype, per_row=min(d, 6), indices_type=widths[0], indptr_type=widths[1])
    k = 6
    for init in ("first", dense[[10, 20, 30, 40, 50, 60]].copy()):
        params = P(k, max_iter=100, tol=0.0, init=init)
        for form in FORMS:
            expected = fn(form, dtype)(dense, params)
            got = fn(form, dtype, sparse=True)(m, params)
            assert_same_run(got, expected)
            assert got[3] == expected[3]


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("bad", [np.nan, np.inf])
def test_sparse_equals_dense_with_a_non_finite_centre(dtype, bad):
    # 0 x inf is NaN: the columns a row does not store still count there.
    rng = np.random.default_rng(7)
    M = sp.random(60, 12, density=0.4, format="csr", dtype=dtype, random_state=rng)
    init = rng.normal(size=(3, 12)).astype(dtype)
    init[1, 5] = bad
    for form in FORMS:
        params = P(3, max_iter=20, tol=0.0, init=init)
        expected = fn(form, dtype)(M.toarray(), params)
        assert_same_run(fn(form, dtype, sparse=True)(M, params), expected)


def test_sparse_runs_scipy_matrices_with_every_seeding():
    rng = np.random.default_rng(8)
    M = sp.random(200, 30, density=0.2, format="csr", random_state=rng)
    for init in ("random", "kmeans++", "kgeometric++"):
        params = P(4, max_iter=50, tol=0.0, seed=3, init=init)
        for form in FORMS:
            assert_same_run(fn(form, np.float64, sparse=True)(M, params), fn(form, np.float64)(M.toarray(), params))


# --- stop rules ----------------------------------------------------------------------------------

def first_assignment(data, centres):
    sims = np.array([[dot(x, c) for c in centres] for x in data]).reshape(len(data), len(centres))
    return sims.argmax(axis=1) if len(centres) else np.zeros(len(data), np.int64)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("form", FORMS)
def test_stop_rules(dtype, form):
    data, seeds = far_seeds(np.random.default_rng(11), 120, 4, 4, dtype)
    run = fn(form, dtype)
    normalised = seeded(data, seeds)
    # max_iter 0 and 1: the first assignment only, against the normalised seeds.
    for max_iter in (0, 1):
        c, labels, n_iter, objective, _ = run(data, P(4, max_iter=max_iter, tol=0.0, init=seeds))
        np.testing.assert_array_equal(c, normalised)
        np.testing.assert_array_equal(labels, first_assignment(data, normalised))
        assert n_iter == 1 and (objective is None) == (form != "lloyd")
    # max_iter 2: one update and one more assignment, as spherical Lloyd makes them.
    ref = spherical_lloyd(data, seeds, 2, threads())
    assert_same_run(run(data, P(4, max_iter=2, tol=0.0, init=seeds)), ref)
    # A zero, negative, NaN or (in float32) vanishing tol disables the movement test.
    full = run(data, P(4, max_iter=300, tol=0.0, init=seeds))
    tols = [-1.0, float("nan")] + ([1e-50] if dtype == np.float32 else [])
    for tol in tols:
        assert_same_run(run(data, P(4, max_iter=300, tol=tol, init=seeds)), full)
    # A tol no movement exceeds stops at the first test: before the second
    # assignment in Lloyd and simplified Hamerly, after it in the others.
    c, labels, n_iter, _, _ = run(data, P(4, max_iter=300, tol=1e30, init=seeds))
    assert n_iter == 2
    np.testing.assert_array_equal(c, ref[0])
    before = form in ("lloyd", "simp_hamerly")
    np.testing.assert_array_equal(labels, first_assignment(data, normalised) if before else ref[1])


@pytest.mark.parametrize("form", FORMS)
def test_degenerate_shapes(form):
    run = fn(form, np.float64)
    data = unit_rows(np.random.default_rng(2).normal(size=(50, 3)))
    # k = 1: the normalised mean, every label 0, done after one iteration.
    c, labels, n_iter, objective, _ = run(data, P(1, max_iter=10, tol=0.0, init="first"))
    mean = data.sum(axis=0)
    np.testing.assert_allclose(c[0], mean / np.linalg.norm(mean), rtol=1e-12)
    assert labels.tolist() == [0] * 50 and n_iter == 2
    # d = 0: every similarity -0, every label 0.
    c, labels, n_iter, _, _ = run(np.zeros((5, 0)), P(2, max_iter=10, tol=0.0, init="first"))
    assert c.shape == (2, 0) and labels.tolist() == [0] * 5 and n_iter == 2
    # n = 0 with fixed centres: the normalised centres, no labels.
    init = np.array([[3.0, 4.0, 0.0], [0.0, 0.0, 0.0]])
    c, labels, n_iter, _, _ = run(np.zeros((0, 3)), P(2, max_iter=10, tol=0.0, init=init))
    np.testing.assert_array_equal(c, seeded(np.zeros((0, 3)), init))  # a zero row stays zero
    assert labels.shape == (0,) and n_iter == 2


@pytest.mark.parametrize("form", FORMS)
def test_nan_row_goes_to_centre_zero_and_stays(form):
    data = unit_rows(np.random.default_rng(3).normal(size=(40, 3)))
    data[7, 1] = np.nan
    c, labels, _, _, _ = fn(form, np.float64)(data, P(3, max_iter=20, tol=0.0, init=data[[1, 2, 3]].copy()))
    assert labels[7] == 0 and np.isnan(c[0]).any() == (form == "lloyd")


# --- errors --------------------------------------------------------------------------------------

def panic_text(call, *args):
    with pytest.raises(BaseException) as info:
        call(*args)
    assert not isinstance(info.value, Exception)
    return str(info.value)


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("sparse", [False, True])
def test_errors(form, sparse):
    data = np.arange(12.0).reshape(4, 3)
    arg = sp.csr_matrix(data) if sparse else data
    run = fn(form, np.float64, sparse)
    if not sparse:
        with pytest.raises(TypeError, match="^argument 'data': "):
            fn(form, np.float32)(data, P(2))
    with pytest.raises(TypeError, match="^argument 'params': "):
        run(arg, 3)
    with pytest.raises(ValueError, match="^unknown initialization method 'x'"):
        run(arg, P(2, init="x"))
    with pytest.raises(ValueError, match=r"^init array must have shape \(k, d\) = \(2, 3\), got \(2, 2\)$"):
        run(arg, P(2, init=np.zeros((2, 2))))
    assert panic_text(run, arg, P(5, init="random")) == "`amount` of samples must be less than or equal to `length`"
    params = P(0, init="first")
    text = panic_text(run, arg, params)
    chunked = form in ("elkan", "simp_elkan")
    assert text == ("chunk_size must not be zero" if chunked else
                    "k must be at least 1: there is no centre to assign the points to")
    params.k = 2  # the object is free again
    assert run(arg, params)[2] >= 1


@pytest.mark.parametrize("form", ["hamerly", "simp_hamerly"])
def test_no_points_and_no_centres(form):
    run = fn(form, np.float64)
    text = panic_text(run, np.zeros((0, 3)), P(0, max_iter=5, tol=0.0, init="first"))
    assert text == "k must be at least 1: there are no centres whose movement to bound"
    assert run(np.zeros((0, 3)), P(0, max_iter=1, init="first"))[2] == 1
    # Lloyd and the Elkan forms' endings stay as they are.
    assert fn("lloyd", np.float64)(np.zeros((0, 3)), P(0, max_iter=5, tol=0.0, init="first"))[2] == 2


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.huge_alloc
def test_sizes_that_cannot_exist_raise_memory_error(form):
    # Without columns the data and centres take no memory, but the labels,
    # the counts or the n x k bounds cannot exist.
    with pytest.raises(MemoryError):
        fn(form, np.float64)(np.zeros((3, 0)), P(2**59, init=np.empty((2**59, 0))))
    with pytest.raises(MemoryError):
        fn(form, np.float64)(np.zeros((2**45, 0)), P(2**20, init="first"))
    # A CSR matrix too wide for dense centres (or for the dense copy of k-means++).
    wide = csr_like(np.ones(2), [0, 2**36 - 1], [0, 1, 2], (2, 2**36), np.int64, np.int64)
    for init in ("first", "kmeans++"):
        with pytest.raises(MemoryError):
            fn(form, np.float64, sparse=True)(wide, P(2, init=init))


@pytest.mark.parametrize("form", FORMS)
def test_sparse_argument_errors(form):
    run = fn(form, np.float64, sparse=True)
    # params is taken first.
    with pytest.raises(TypeError, match="^argument 'params': "):
        run(np.zeros((2, 2)), None)
    with pytest.raises(AttributeError):
        run(np.zeros((2, 2)), P(1))
    with pytest.raises(ValueError, match=r"^data must be a scipy.sparse.csr_matrix \(format='csr'\)$"):
        run(sp.csc_matrix(np.eye(3)), P(1))
    with pytest.raises(TypeError):
        run(sp.csr_matrix(np.eye(3, dtype=np.float32)), P(1))
    with pytest.raises(ValueError, match="^csr indices out of bounds for shape$"):
        run(csr_like(np.ones(1), [5], [0, 1], (1, 3)), P(1))


@pytest.mark.parametrize("form", FORMS)
def test_layouts_give_the_contiguous_result(form):
    base = np.random.default_rng(5).normal(size=(30, 80))
    for view in (base[:, ::7], base.T[:11].T, np.asfortranarray(base)[::2]):
        params = P(3, max_iter=30, tol=0.0, init="first")
        assert_same_run(fn(form, np.float64)(view, params), fn(form, np.float64)(np.ascontiguousarray(view), params))


# --- Ctrl-C --------------------------------------------------------------------------------------

@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("sparse", [False, True])
def test_ctrl_c_stops_a_long_run_promptly(form, sparse):
    rng = np.random.default_rng(0)
    # Runs of several seconds in every form.
    data = unit_rows(rng.normal(size=(60000, 16)))
    arg = sp.csr_matrix(data) if sparse else data
    params = P(300, max_iter=10**9, tol=0.0, init="first")
    start = time.monotonic()
    with sigint_after(0.3), pytest.raises(KeyboardInterrupt):
        fn(form, np.float64, sparse)(arg, params)
    assert time.monotonic() - start < 3.0
    params.k = 2  # the object is usable again


# --- loosened bounds hold on the sphere ------------------------------------------------------------

def test_loosened_bounds_hold_for_any_turn():
    """For a point x, a centre c turning to c' (any angle) and any valid
    bound on x.c, however loose, the loosened bound still bounds x.c'."""
    rng = np.random.default_rng(12)
    x, c, c2 = (unit_rows(rng.normal(size=(3000, 3))) for _ in range(3))
    s, s2, p = (np.einsum("ij,ij->i", a, b) for a, b in ((x, c), (x, c2), (c, c2)))
    angle = np.arccos(np.clip(s, -1, 1))
    slack = rng.uniform(0, 1, size=len(x))
    lower = np.cos(angle + slack * (np.pi - angle))  # any lower bound down to -1
    upper = np.cos(angle * (1 - slack))              # any upper bound up to 1
    for i in range(len(x)):
        assert t.loosened_bound("lower", lower[i], p[i]) <= s2[i] + 1e-12
        assert t.loosened_bound("upper", upper[i], p[i]) >= s2[i] - 1e-12
        assert t.loosened_bound("other_upper", upper[i], p[i]) >= s2[i] - 1e-12
