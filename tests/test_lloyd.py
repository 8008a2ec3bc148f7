"""Lloyd's algorithm through lloyd_f32 / lloyd_f64: result tuple, stop
rules, ties, agreement with scikit-learn, argument and init errors, the
seeding's refusals, reproducibility and Ctrl-C."""

import math
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from sklearn.cluster import KMeans
from threadpoolctl import threadpool_limits

from revuvu import _vesk

P = _vesk.KMeansParams
FUNCS = {np.float64: _vesk.lloyd_f64, np.float32: _vesk.lloyd_f32}


def blobs(n, d, k, seed, dtype=np.float64, with_start=False):
    """n points around k random centres; with_start also gives a start for
    every centre several units off it (no cluster runs empty from there)."""
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-6, 6, size=(k, d))
    data = (centres[rng.integers(0, k, size=n)] + rng.normal(size=(n, d))).astype(dtype)
    if not with_start:
        return data
    return data, (centres + rng.uniform(-5, 5, size=(k, d))).astype(dtype)


# --- result tuple ----------------------------------------------------------------

@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_result_tuple(dtype):
    data = blobs(60, 3, 4, 1, dtype)
    centres, labels, n_iter, objective, aux = FUNCS[dtype](data, P(4, seed=2))
    assert centres.shape == (4, 3) and centres.dtype == dtype and centres.flags.c_contiguous
    assert labels.shape == (60,) and labels.dtype == np.int64
    assert isinstance(n_iter, int) and n_iter >= 1
    assert isinstance(objective, float) and aux is None
    assert centres.flags.writeable and labels.flags.writeable
    centres[0, 0] = 1e9  # the arrays belong to the caller
    labels[:] = 7
    assert labels.tolist() == [7] * 60


def test_float32_objective_widens_exactly():
    data = np.array([[0.0], [np.float32(0.1) ** 0.5]], dtype=np.float32)
    init = np.array([[0.0]], dtype=np.float32)
    _, _, _, objective, _ = _vesk.lloyd_f32(data, P(1, max_iter=0, init=init))
    assert objective == float(np.float32(data[1, 0]) * np.float32(data[1, 0]))


# --- stop rules ----------------------------------------------------------------------

LINE = np.array([[0.0], [1.0], [2.0], [10.0], [11.0]])


@pytest.mark.parametrize("max_iter,tol,centres,labels,n_iter,objective", [
    # max_iter 0 and 1: the first assignment against the initial centres.
    (0, 0.0, [0, 1], [0, 1, 1, 1, 1], 1, 182.0),
    (1, 1e-4, [0, 1], [0, 1, 1, 1, 1], 1, 182.0),
    # max_iter 2: centres are the means of the first assignment, labels
    # and objective those of the second.
    (2, 0.0, [0, 6], [0, 0, 0, 1, 1], 2, 46.0),
    # Run to the end: nothing changes in the third assignment.
    (300, 0.0, [1, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    (300, 1e-4, [1, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    # A shift of 5 relative to a norm of 1 ends the run at once for tol 5,
    # pairing the updated centres with the first assignment.
    (300, 5.0, [0, 6], [0, 1, 1, 1, 1], 2, 182.0),
    (300, 4.999, [1, 10.5], [0, 0, 0, 1, 1], 3, 46.0),
    # A negative or NaN tol switches the shift test off.
    (300, -1.0, [1, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    (300, math.nan, [1, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
])
def test_stop_rules(max_iter, tol, centres, labels, n_iter, objective):
    c, l, it, obj, _ = _vesk.lloyd_f64(LINE, P(2, max_iter=max_iter, tol=tol, init="first"))
    assert c[:, 0].tolist() == centres and l.tolist() == labels
    assert (it, obj) == (n_iter, objective)


def test_single_cluster_is_the_mean():
    data = blobs(50, 3, 2, 4)
    c, l, it, obj, _ = _vesk.lloyd_f64(data, P(1, tol=0.0))
    np.testing.assert_allclose(c[0], data.mean(axis=0), rtol=1e-12)
    assert l.tolist() == [0] * 50 and it == 2
    assert obj == pytest.approx(((data - data.mean(axis=0)) ** 2).sum(), rel=1e-12)


@pytest.mark.parametrize("tol", [0.0, 1e-4])
def test_no_rows_with_fixed_centres(tol):
    init = np.array([[1.0, 2.0], [3.0, 4.0]])
    c, l, it, obj, _ = _vesk.lloyd_f64(np.empty((0, 2)), P(2, tol=tol, init=init))
    np.testing.assert_array_equal(c, init)
    assert l.shape == (0,) and it == 2 and obj == 0.0


@pytest.mark.parametrize("tol", [0.0, 1e-4])
def test_no_columns(tol):
    c, l, it, obj, _ = _vesk.lloyd_f64(np.empty((5, 0)), P(2, tol=tol, init="first"))
    assert c.shape == (2, 0) and l.tolist() == [0] * 5 and it == 2 and obj == 0.0


def test_exact_convergence_stops_at_the_first_shift_test():
    init = np.array([[0.5], [10.5]])
    data = np.array([[0.0], [1.0], [10.0], [11.0]])
    c, l, it, _, _ = _vesk.lloyd_f64(data, P(2, tol=1e-12, init=init))
    assert it == 2 and c[:, 0].tolist() == [0.5, 10.5] and l.tolist() == [0, 0, 1, 1]


# --- ties, empty clusters, NaN -------------------------------------------------------

@pytest.mark.parametrize("init,labels", [
    ([[0.0], [2.0]], [0, 0, 1]),           # 1 is as near to 0 as to 2: lower index
    ([[2.0], [0.0]], [1, 0, 0]),
    ([[5.0], [5.0]], [0, 0, 0]),           # identical centres: lower index
])
def test_ties_go_to_the_lower_index(init, labels):
    data = np.array([[0.0], [1.0], [2.0]])
    _, l, _, _, _ = _vesk.lloyd_f64(data, P(2, max_iter=1, init=np.array(init)))
    assert l.tolist() == labels


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("k,near", [(20, (5, 17)), (37, (2, 18, 34)), (37, (0, 36)), (9, (8,))])
@pytest.mark.parametrize("max_iter", [1, 2])  # first assignment, then the iterations' search
def test_ties_among_many_centres(dtype, k, near, max_iter):
    # Far centres everywhere but at `near`, which hold the same row; one
    # centre has a NaN coordinate and must never win.
    init = np.full((k, 2), 100.0, dtype=dtype) + np.arange(k, dtype=dtype)[:, None]
    init[list(near)] = [1.0, 1.0]
    nan_at = next(c for c in range(1, k) if c not in near)
    init[nan_at, 0] = np.nan
    data = np.array([[1.0, 1.0], [1.0, 1.0], [99.0, 99.0]], dtype=dtype)
    _, l, _, _, _ = FUNCS[dtype](data, P(k, max_iter=max_iter, tol=0.0, init=init))
    assert l.tolist()[:2] == [near[0], near[0]]
    assert l[2] == min(c for c in range(k) if c not in near and c != nan_at)  # the nearest far centre


def test_empty_cluster_keeps_its_centre():
    data = np.array([[0.0], [1.0], [2.0]])
    init = np.array([[1.0], [100.0], [1.0]])
    c, l, _, _, _ = _vesk.lloyd_f64(data, P(3, tol=0.0, init=init))
    assert c[:, 0].tolist() == [1.0, 100.0, 1.0] and l.tolist() == [0, 0, 0]


@pytest.mark.parametrize("init", ["random", "first"])
def test_nan_point_keeps_labels_in_range(init):
    data = blobs(40, 2, 3, 5)
    data[7, 1] = np.nan
    c, l, _, obj, _ = _vesk.lloyd_f64(data, P(3, seed=1, init=init))
    assert l.min() >= 0 and l.max() < 3 and math.isnan(obj)


# --- agreement with scikit-learn ---------------------------------------------------------

def sklearn_lloyd(data, init, **kwargs):
    with threadpool_limits(limits=1):  # small inputs: threads only add waiting
        return KMeans(n_clusters=init.shape[0], init=init, n_init=1, algorithm="lloyd", tol=0.0, **kwargs).fit(data)


def uniform_with_start(n, d, k, seed, dtype):
    """Uniform data, started from its first k rows: dozens of iterations."""
    data = np.random.default_rng(seed).uniform(size=(n, d)).astype(dtype)
    return data, data[:k].copy()


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("make,n,d,k,seed", [
    (blobs, 400, 2, 3, 0), (blobs, 600, 5, 6, 1), (blobs, 900, 12, 8, 2), (blobs, 300, 9, 1, 3),
    (uniform_with_start, 2000, 2, 10, 0), (uniform_with_start, 3000, 6, 12, 1),
])
def test_matches_sklearn_from_fixed_centres(dtype, make, n, d, k, seed):
    if make is blobs:
        data, init = blobs(n, d, k, seed, dtype, with_start=True)
    else:
        data, init = make(n, d, k, seed, dtype)
    c, l, _, obj, _ = FUNCS[dtype](data, P(k, tol=0.0, init=init))
    ref = sklearn_lloyd(data, init, max_iter=300)
    np.testing.assert_array_equal(l, ref.labels_)
    rtol = 1e-10 if dtype == np.float64 else 1e-4
    np.testing.assert_allclose(c, ref.cluster_centers_, rtol=rtol, atol=rtol)
    assert obj == pytest.approx(ref.inertia_, rel=rtol * 10)


@pytest.mark.parametrize("init", ["kmeans++", "kgeometric++"])
def test_seeded_first_assignment_matches_sklearn(init):
    # The run that starts from the seeding's own assignment ends where
    # scikit-learn ends from the same initial centres.
    data = blobs(2000, 6, 7, 8)
    start, start_labels, _, start_obj, _ = _vesk.lloyd_f64(data, P(7, max_iter=0, seed=3, init=init))
    dist = ((data[:, None, :] - start[None, :, :]) ** 2).sum(axis=2)
    np.testing.assert_array_equal(start_labels, dist.argmin(axis=1))
    assert start_obj == pytest.approx(dist.min(axis=1).sum(), rel=1e-12)
    c, l, _, _, _ = _vesk.lloyd_f64(data, P(7, tol=0.0, seed=3, init=init))
    ref = sklearn_lloyd(data, start)
    np.testing.assert_array_equal(l, ref.labels_)
    np.testing.assert_allclose(c, ref.cluster_centers_, rtol=1e-10)


@pytest.mark.parametrize("view", [
    lambda a: np.asfortranarray(a),
    lambda a: np.repeat(a, 2, axis=1)[:, ::2],
    lambda a: a[::-1][::-1],
    lambda a: np.frombuffer(b"\0" + a.tobytes(), dtype=a.dtype, offset=1).reshape(a.shape),  # misaligned
])
def test_any_layout_gives_the_contiguous_result(view):
    data = blobs(300, 5, 4, 6)
    expected = _vesk.lloyd_f64(data, P(4, seed=1, init="kmeans++"))
    got = _vesk.lloyd_f64(view(data), P(4, seed=1, init="kmeans++"))
    for e, g in zip(expected, got):
        np.testing.assert_array_equal(e, g)


# --- errors ---------------------------------------------------------------------------------

@pytest.mark.parametrize("data,text", [
    (np.zeros((3, 2), dtype=np.float32), "argument 'data': 'ndarray' object is not an instance of 'ndarray'"),
    (np.zeros(3), "argument 'data': 'ndarray' object is not an instance of 'ndarray'"),
    (np.zeros((2, 2, 2)), "argument 'data': 'ndarray' object is not an instance of 'ndarray'"),
    ([[1.0]], "argument 'data': 'list' object is not an instance of 'ndarray'"),
    (None, "argument 'data': 'None' is not an instance of 'ndarray'"),
])
def test_data_type_errors(data, text):
    with pytest.raises(TypeError) as info:
        _vesk.lloyd_f64(data, P(1))
    assert str(info.value) == text


@pytest.mark.parametrize("params,text", [
    (3, "argument 'params': 'int' object is not an instance of 'KMeansParams'"),
    (None, "argument 'params': 'None' is not an instance of 'KMeansParams'"),
])
def test_params_type_errors(params, text):
    with pytest.raises(TypeError) as info:
        _vesk.lloyd_f64(np.zeros((2, 2)), params)
    assert str(info.value) == text


def test_arguments_by_keyword():
    data = blobs(50, 2, 2, 0)
    expected = _vesk.lloyd_f64(data, P(2))
    for got in (_vesk.lloyd_f64(data=data, params=P(2)), _vesk.lloyd_f64(data, params=P(2))):
        np.testing.assert_array_equal(got[0], expected[0])
    with pytest.raises(TypeError):
        _vesk.lloyd_f64(data)
    with pytest.raises(TypeError):
        _vesk.lloyd_f64(data, P(2), 1)


@pytest.mark.parametrize("init,text", [
    ("Random", "unknown initialization method 'Random', valid options are 'random', 'first', 'kmeans++', 'kgeometric++'"),
    (" first", "unknown initialization method ' first', valid options are 'random', 'first', 'kmeans++', 'kgeometric++'"),
    ("fi\x00rst", "unknown initialization method 'fi\x00rst', valid options are 'random', 'first', 'kmeans++', 'kgeometric++'"),
    ("\ud800", "init must be a string or a 2D numpy array"),
    (5, "init must be a string or a 2D numpy array"),
    ([[0.0, 0.0]] * 3, "init must be a string or a 2D numpy array"),
    (np.zeros((3, 2), dtype=np.float32), "init must be a string or a 2D numpy array"),
    (np.zeros((3, 2), dtype=np.int64), "init must be a string or a 2D numpy array"),
    (np.zeros(6), "init must be a string or a 2D numpy array"),
    (np.zeros((3, 3)), "init array must have shape (k, d) = (3, 2), got (3, 3)"),
    (np.asfortranarray(np.arange(6.0).reshape(3, 2)), "init array must be contiguous and owned by numpy"),
    (np.zeros((3, 4))[:, ::2], "init array must be contiguous and owned by numpy"),
])
def test_init_errors(init, text):
    params = P(3, init=init)
    with pytest.raises(ValueError) as info:
        _vesk.lloyd_f64(np.zeros((5, 2)), params)
    assert str(info.value) == text
    params.k = 2  # the object is free again


def test_fixed_centres_are_copied():
    init = np.array([[0.0], [10.0]])
    c, _, _, _, _ = _vesk.lloyd_f64(LINE, P(2, max_iter=0, init=init))
    c[0, 0] = -5
    assert init[0, 0] == 0.0
    # A (k, 1) column of a wider array is accepted only for k = 1.
    wide = np.arange(4.0).reshape(1, 4)
    assert _vesk.lloyd_f64(LINE, P(1, max_iter=0, init=wide[:, 2:3]))[0].tolist() == [[2.0]]


@pytest.mark.parametrize("k,init", [(6, "random"), (6, "first"), (0, "first"), (2, "kmeans++")])
def test_internal_faults_surface_as_worker_panics(k, init):
    data = LINE if init != "kmeans++" else np.empty((0, 1))
    params = P(k, init=init)
    with pytest.raises(RuntimeError, match="^worker thread panicked$"):
        _vesk.lloyd_f64(data, params)
    params.k = 1


@pytest.mark.parametrize("init", ["kmeans++", "kgeometric++"])
@pytest.mark.parametrize("data,k,why", [
    (np.array([[1.0, 1.0], [1.0, 1.0], [2.0, 2.0]]), 3, "fewer distinct points than k"),
    (np.array([[1.0], [2.0]]), 3, "fewer distinct points than k"),
    (np.empty((4, 0)), 2, "fewer distinct points than k"),
    (np.array([[1.0, np.nan], [2.0, 0.0], [3.0, 0.0]]), 2, "NaN or infinite"),
    (np.array([[1.0, np.inf], [2.0, 0.0], [3.0, 0.0]]), 2, "NaN or infinite"),
    (np.array([[1e300], [-1e300], [0.0]]), 3, "NaN or infinite"),
])
def test_seeding_that_cannot_choose_a_row_raises(init, data, k, why):
    # Unchecked, the weighted draw would loop forever on these.
    for seed in range(4):
        with pytest.raises(RuntimeError, match=why):
            _vesk.lloyd_f64(data, P(k, seed=seed, init=init))


def test_duplicate_rows_are_never_chosen_twice():
    data = np.array([[0.0], [0.0], [0.0], [5.0], [9.0]])
    for seed in range(20):
        c, _, _, _, _ = _vesk.lloyd_f64(data, P(3, max_iter=0, seed=seed, init="kmeans++"))
        assert sorted(c[:, 0].tolist()) == [0.0, 5.0, 9.0]


# --- reproducibility and interrupts -------------------------------------------------------

SCRIPT = """
import hashlib, numpy as np
from revuvu import _vesk
rng = np.random.default_rng(0)
data = rng.normal(size=(5000, 6)) + rng.integers(0, 5, size=(5000, 1)) * 3
for fn, dt in ((_vesk.lloyd_f64, np.float64), (_vesk.lloyd_f32, np.float32)):
    for init in ("random", "kmeans++"):
        c, l, it, obj, _ = fn(data.astype(dt), _vesk.KMeansParams(8, tol=0.0, seed=4, init=init))
        print(_vesk.get_sarnu_parallelism(), it, repr(obj), hashlib.sha1(c.tobytes() + l.tobytes()).hexdigest())
"""


def run_pinned(threads):
    env = dict(os.environ, SARNU_NUM_THREADS=str(threads))
    return subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True,
                          check=True, cwd="/").stdout


def test_bit_identical_with_a_pinned_pool():
    first = run_pinned(3)
    assert first.startswith("3 ")
    assert run_pinned(3) == first


def long_iterations():
    data = np.random.default_rng(0).uniform(size=(50000, 2))
    # Centres crowded into one slab: hundreds of iterations to spread out.
    init = data[np.argsort(data[:, 0])[:500]].copy()
    return data, P(500, max_iter=10**9, tol=0.0, init=init)


def long_seeding():
    # Thousands of k-means++ draws over 300,000 points.
    return np.random.default_rng(0).normal(size=(300000, 3)), P(3000, max_iter=0, init="kmeans++")


@pytest.mark.parametrize("long_run", [long_iterations, long_seeding])
def test_ctrl_c_stops_a_long_run_promptly(long_run):
    data, params = long_run()
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            _vesk.lloyd_f64(data, params)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 5.0  # the full run takes far longer
    params.max_iter = 0  # the object is usable again
    params.k, params.init = 2, "first"
    assert _vesk.lloyd_f64(data, params)[2] == 1


# --- exact arithmetic -------------------------------------------------------------------------

def eight_lane_sq_distances(x, c):
    """Squared distances of every row of x to centre c in the eight-lane
    order: lane l sums the terms l, l+8, ... of the complete groups of
    eight from +0, the lanes are added left to right, then the remaining
    terms one by one. NumPy's element-wise operations round like scalar
    ones, so this is bit-exact."""
    d = x.shape[1]
    m = d - d % 8
    total = np.zeros(x.shape[0], dtype=x.dtype)
    if m:
        lanes = [np.zeros(x.shape[0], dtype=x.dtype) for _ in range(8)]
        for g in range(0, m, 8):
            for l in range(8):
                diff = c[g + l] - x[:, g + l]
                lanes[l] = lanes[l] + diff * diff
        total = lanes[0]
        for l in range(1, 8):
            total = total + lanes[l]
    for j in range(m, d):
        diff = c[j] - x[:, j]
        total = total + diff * diff
    return total


EXACT_SCRIPT = """
import sys, numpy as np
from revuvu import _vesk
data = np.load(sys.argv[1]); init = np.load(sys.argv[2])
fn = _vesk.lloyd_f64 if data.dtype == np.float64 else _vesk.lloyd_f32
c, l, it, obj, _ = fn(data, _vesk.KMeansParams(init.shape[0], max_iter=2, tol=0.0, init=init))
np.save(sys.argv[3], c); np.save(sys.argv[4], l); np.save(sys.argv[5], np.array([obj], dtype=data.dtype))
"""


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("d,k", [(3, 5), (8, 17), (13, 1), (21, 19), (64, 9)])
def test_second_assignment_is_bit_exact(tmp_path, dtype, d, k):
    # One pool thread: one chunk, so every sum runs in point order.
    rng = np.random.default_rng(d * 100 + k)
    data = rng.normal(size=(700, d)).astype(dtype)
    init = data[rng.choice(700, size=k, replace=False)].copy()
    files = [str(tmp_path / f"{name}.npy") for name in ("data", "init", "c", "l", "obj")]
    np.save(files[0], data)
    np.save(files[1], init)
    subprocess.run([sys.executable, "-c", EXACT_SCRIPT, *files], check=True, cwd="/",
                   env=dict(os.environ, SARNU_NUM_THREADS="1"))
    centres, labels, objective = (np.load(f) for f in files[2:])

    # First assignment, then the means as sums times the reciprocal count.
    first = np.array([((data - c) ** 2).sum(axis=1) for c in init]).argmin(axis=0)
    sums = np.zeros((k, d), dtype=dtype)
    for i in range(700):
        sums[first[i]] = sums[first[i]] + data[i]
    counts = np.bincount(first, minlength=k)
    means = np.array([sums[c] * (dtype(1) / dtype(counts[c])) if counts[c] else init[c] for c in range(k)],
                     dtype=dtype)
    np.testing.assert_array_equal(centres, means)

    dist = np.array([eight_lane_sq_distances(data, c) for c in means])
    np.testing.assert_array_equal(labels, dist.argmin(axis=0))
    inertia = dtype(0)
    for v in dist.min(axis=0):
        inertia = dtype(inertia + v)
    assert objective[0] == inertia


@pytest.mark.parametrize("k", [2**59, 2**62, 2**64 - 1])
def test_impossible_k_is_refused_without_harm(k):
    with pytest.raises((MemoryError, RuntimeError)):
        _vesk.lloyd_f64(np.zeros((3, 32)), P(k, init="first"))
