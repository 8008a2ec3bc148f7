"""The bound-accelerated k-means (elkan, simp_elkan, hamerly, simp_hamerly,
exponion, shallot): agreement with Lloyd and scikit-learn, stop rules and
edge cases, validity of every stored bound after every pass, serial and
chunked passes, pool sizes, errors and Ctrl-C."""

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

from revuvu import _vesk, _vesk_testing

P = _vesk.KMeansParams
VARIANTS = ["elkan", "simp_elkan", "hamerly", "simp_hamerly", "exponion", "shallot"]
SUFFIX = {np.float64: "_f64", np.float32: "_f32"}


def fn(variant, dtype=np.float64):
    return getattr(_vesk, variant + SUFFIX[dtype])


def blobs(n, d, k, seed, dtype=np.float64):
    """n points around k random centres, with a start for every centre a
    few units off it (no cluster runs empty from there)."""
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-6, 6, size=(k, d))
    data = (centres[rng.integers(0, k, size=n)] + rng.normal(size=(n, d))).astype(dtype)
    return data, (centres + rng.uniform(-3, 3, size=(k, d))).astype(dtype)


def crowded(n, d, k, seed, dtype=np.float64):
    """Uniform data started from k points crowded into one corner: dozens
    of iterations in which many points change cluster."""
    data = np.random.default_rng(seed).uniform(size=(n, d)).astype(dtype)
    return data, data[np.argsort(data[:, 0])[:k]].copy()


def noise(n, d, k, seed, dtype=np.float64):
    """Normal data in many dimensions started from its first k rows: the
    bounds seldom prove a label, so most points measure every centre."""
    data = np.random.default_rng(seed).standard_normal((n, d)).astype(dtype)
    return data, data[:k].copy()


# --- agreement with Lloyd and scikit-learn ------------------------------------------------

CASES = [(blobs, 600, 2, 5, 0), (blobs, 1500, 9, 12, 1), (crowded, 1200, 3, 20, 2), (crowded, 900, 16, 30, 3),
         (blobs, 300, 4, 2, 4), (noise, 1200, 40, 24, 5)]


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("make,n,d,k,seed", CASES)
def test_converges_to_the_labels_of_lloyd_and_sklearn(dtype, make, n, d, k, seed):
    data, init = make(n, d, k, seed, dtype)
    lloyd_c, lloyd_l, lloyd_it, _, _ = getattr(_vesk, "lloyd" + SUFFIX[dtype])(data, P(k, tol=0.0, init=init))
    with threadpool_limits(limits=1):  # small inputs: threads only add waiting
        ref = KMeans(n_clusters=k, init=init, n_init=1, algorithm="elkan", tol=0.0, max_iter=300).fit(data)
    np.testing.assert_array_equal(lloyd_l, ref.labels_)
    rtol = 1e-10 if dtype == np.float64 else 1e-4
    for variant in VARIANTS:
        c, l, it, objective, aux = fn(variant, dtype)(data, P(k, tol=0.0, init=init))
        np.testing.assert_array_equal(l, lloyd_l, err_msg=variant)
        assert it == lloyd_it, variant
        np.testing.assert_allclose(c, ref.cluster_centers_, rtol=rtol, atol=rtol, err_msg=variant)
        assert objective is None and aux is None
        assert c.dtype == dtype and c.shape == (k, d) and l.dtype == np.int64


@pytest.mark.parametrize("init", ["kmeans++", "kgeometric++"])
@pytest.mark.parametrize("variant", VARIANTS)
def test_seeded_start_is_the_seedings_assignment(variant, init):
    # The seeding's own distances become the first bounds: same centres and
    # labels as Lloyd from the same seeding, first assignment and end.
    data, _ = blobs(1100, 5, 6, 7)
    for max_iter in (1, 300):
        expected = _vesk.lloyd_f64(data, P(6, max_iter=max_iter, tol=0.0, seed=3, init=init))
        c, l, it, _, _ = fn(variant)(data, P(6, max_iter=max_iter, tol=0.0, seed=3, init=init))
        np.testing.assert_array_equal(l, expected[1])
        np.testing.assert_allclose(c, expected[0], rtol=1e-12)
        assert it == expected[2]


# --- stop rules and edge cases ---------------------------------------------------------------

LINE = np.array([[0.0], [1.0], [2.0], [10.0], [11.0]])


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("max_iter,tol,centres,labels,n_iter", [
    # max_iter 0 and 1: the first assignment against the initial centres.
    (0, 0.0, [0, 1], [0, 1, 1, 1, 1], 1),
    (1, 1e-4, [0, 1], [0, 1, 1, 1, 1], 1),
    # max_iter 2: the means of the first assignment, the labels of one pass.
    (2, 0.0, [0, 6], [0, 0, 0, 1, 1], 2),
    (300, 0.0, [1, 10.5], [0, 0, 0, 1, 1], 3),
    # The shift test pairs the updated centres with the previous labels.
    (300, 5.0, [0, 6], [0, 1, 1, 1, 1], 2),
    (300, 4.999, [1, 10.5], [0, 0, 0, 1, 1], 3),
    (300, -1.0, [1, 10.5], [0, 0, 0, 1, 1], 3),
    (300, math.nan, [1, 10.5], [0, 0, 0, 1, 1], 3),
])
def test_stop_rules(variant, max_iter, tol, centres, labels, n_iter):
    c, l, it, objective, _ = fn(variant)(LINE, P(2, max_iter=max_iter, tol=tol, init="first"))
    assert (c[:, 0].tolist(), l.tolist(), it, objective) == (centres, labels, n_iter, None)


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("data,init,k,tol,centres,labels,n_iter", [
    # One cluster: its mean (the sum times the reciprocal count) after one
    # pass that changes nothing.
    (LINE, "first", 1, 0.0, [[24.0 * (1.0 / 5.0)]], [0] * 5, 2),
    # No rows: the fixed centres stay, whatever the shift test.
    (np.empty((0, 1)), np.array([[1.0], [3.0]]), 2, 0.0, [[1.0], [3.0]], [], 2),
    (np.empty((0, 1)), np.array([[1.0], [3.0]]), 2, 1e-4, [[1.0], [3.0]], [], 2),
    # No columns: everything is at distance 0 from centre 0.
    (np.empty((4, 0)), "first", 2, 0.0, [[], []], [0] * 4, 2),
    # An empty cluster keeps its centre; equal distances go to the lower index.
    (np.array([[0.0], [1.0], [2.0]]), np.array([[1.0], [100.0], [1.0]]), 3, 0.0, [[1.0], [100.0], [1.0]],
     [0, 0, 0], 2),
])
def test_edge_cases(variant, data, init, k, tol, centres, labels, n_iter):
    c, l, it, _, _ = fn(variant)(data, P(k, tol=tol, init=init))
    assert (c.tolist(), l.tolist(), it) == (centres, labels, n_iter)


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("view", [
    lambda a: np.asfortranarray(a),
    lambda a: np.repeat(a, 2, axis=1)[:, ::2],
    lambda a: np.frombuffer(b"\0" + a.tobytes(), dtype=a.dtype, offset=1).reshape(a.shape),  # misaligned
])
def test_any_layout_gives_the_contiguous_result(variant, view):
    data, init = blobs(300, 5, 4, 6)
    expected = fn(variant)(data, P(4, init=init))
    got = fn(variant)(view(data), P(4, init=init))
    for e, g in zip(expected, got):
        np.testing.assert_array_equal(e, g)


# --- the bounds themselves ---------------------------------------------------------------------

def check_bounds(variant, data, snapshots, rtol=1e-9):
    """Every stored bound of every snapshot against the true distances to
    the centres that pass used: upper bounds at least, lower bounds at most
    the distance they bound."""
    assert snapshots
    n = data.shape[0]
    for centres, labels, bounds, second in snapshots:
        dist = np.sqrt(((data[:, None, :] - centres[None, :, :]) ** 2).sum(axis=2))
        own = dist[np.arange(n), labels]
        slack = rtol * (1.0 + dist.max())
        if variant in ("elkan", "simp_elkan"):
            assert bounds.shape == dist.shape
            others = np.ones(dist.shape, dtype=bool)
            others[np.arange(n), labels] = False
            assert np.all(bounds[others] <= dist[others] + slack)
            assert np.all(bounds[np.arange(n), labels] >= own - slack)
        else:
            assert bounds.shape == (n, 2)
            masked = dist.copy()
            masked[np.arange(n), labels] = np.inf
            assert np.all(bounds[:, 0] >= own - slack)
            assert np.all(bounds[:, 1] <= masked.min(axis=1) + slack)
        if variant == "shallot":
            assert second.min() >= 0 and second.max() < centres.shape[0]


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("make,n,d,k,seed,serial_below", [
    (crowded, 1500, 2, 25, 0, 1024),   # chunked passes
    (crowded, 700, 2, 25, 1, 1024),    # serial passes for exponion and shallot
    (crowded, 1200, 10, 40, 2, 1024),  # eight-lane sums
    (blobs, 1000, 3, 15, 3, 0),
    (noise, 1100, 40, 24, 4, 1024),    # few bounds hold
])
def test_every_bound_holds_after_every_pass(variant, make, n, d, k, seed, serial_below):
    data, init = make(n, d, k, seed)
    result, _, snapshots = _vesk_testing.bounded_kmeans_trace(variant, data, init, k, 300, record=True,
                                                              serial_below=serial_below)
    assert len(snapshots) == result[2]  # the first assignment and one per pass
    np.testing.assert_array_equal(snapshots[-1][1], result[1])
    check_bounds(variant, data, snapshots)


@pytest.mark.parametrize("variant", VARIANTS)
def test_first_assignment_bounds_are_exact(variant):
    data, init = blobs(500, 6, 7, 9)
    _, _, [(centres, labels, bounds, second)] = _vesk_testing.bounded_kmeans_trace(
        variant, data, init, 7, 1, record=True)
    dist = np.sqrt(((data[:, None, :] - init[None, :, :]) ** 2).sum(axis=2))
    order = np.argsort(dist, axis=1, kind="stable")
    np.testing.assert_array_equal(labels, order[:, 0])
    if variant in ("elkan", "simp_elkan"):
        np.testing.assert_allclose(bounds, dist, rtol=1e-14)
    else:
        np.testing.assert_allclose(bounds, np.take_along_axis(dist, order[:, :2], axis=1), rtol=1e-14)
    if variant == "shallot":
        np.testing.assert_array_equal(second, order[:, 1])


HAMERLY_FAMILY = ["hamerly", "simp_hamerly", "exponion", "shallot"]


@pytest.mark.parametrize("variant", HAMERLY_FAMILY)
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("make,n,d,k,seed,serial_below", [
    (blobs, 3000, 2, 16, 6, 1024),     # low d: most bounds hold
    (crowded, 2000, 3, 25, 7, 1024),   # many moves, ties of the neighbour rows
    (crowded, 700, 2, 25, 8, 1024),    # serial passes for exponion and shallot
    (crowded, 1500, 10, 40, 9, 1024),  # eight-lane sums
    (noise, 1500, 40, 24, 10, 1024),   # few bounds hold: every other centre a candidate
    (noise, 2000, 3, 9, 11, 1024),     # few bounds hold at low d
])
def test_how_a_step_measures_never_changes_a_value(variant, dtype, make, n, d, k, seed, serial_below):
    # Searching every centre before the own one or after it, reading the two
    # nearest from the lanes or from a row of distances, and balancing the
    # points on the pool or not give the same run bit for bit: bounds,
    # labels, second labels, centres and the count of distances, after
    # every pass.
    data, init = make(n, d, k, seed, dtype)
    runs = []
    for search_first, lane_scans, balance in [(None, None, None), (True, True, True), (True, False, False),
                                              (False, True, False), (False, False, True)]:
        result, distances, snapshots = _vesk_testing.bounded_kmeans_trace(
            variant, data, init, k, 300, record=True, serial_below=serial_below, search_first=search_first,
            lane_scans=lane_scans, balance=balance)
        runs.append((result[2], distances, [tuple(b"" if a is None else a.tobytes() for a in s) for s in snapshots]))
    assert runs[0][0] > 2
    assert all(run == runs[0] for run in runs[1:])


# --- serial and chunked passes, pool sizes -----------------------------------------------------

FORMS_SCRIPT = """
import hashlib, numpy as np
from revuvu import _vesk, _vesk_testing
rng = np.random.default_rng(5)
for n in (1023, 1024):
    data = rng.uniform(size=(n, 3)); init = data[np.argsort(data[:, 0])[:16]].copy()
    for variant in ("exponion", "shallot"):
        forms = []
        for serial_below in (10**9, 0):
            r, _, snaps = _vesk_testing.bounded_kmeans_trace(variant, data, init, 16, 2, record=True,
                                                             serial_below=serial_below)
            _, labels, bounds, second = snaps[-1]
            full = _vesk_testing.bounded_kmeans_trace(variant, data, init, 16, 300, serial_below=serial_below)[0]
            second = b'' if second is None else second.tobytes()
            forms.append((labels.tobytes(), bounds.tobytes(), second, full[1].tobytes(), full[2]))
        default = _vesk_testing.bounded_kmeans_trace(variant, data, init, 16, 2, record=True)[2][-1]
        same_default = (default[1].tobytes(), default[2].tobytes()) == forms[0][:2]
        print(n, variant, forms[0] == forms[1], same_default)
data = rng.normal(size=(3000, 5)) + rng.integers(0, 6, size=(3000, 1)) * 2
for variant in %r:
    for dtype in (np.float64, np.float32):
        c, l, it, _, _ = getattr(_vesk, variant + ("_f64" if dtype == np.float64 else "_f32"))(
            data.astype(dtype), _vesk.KMeansParams(9, tol=0.0, seed=4, init="random"))
        print(variant, it, hashlib.sha1(c.tobytes() + l.tobytes()).hexdigest(), l[:20].tolist())
""" % (VARIANTS,)


def run_pinned(threads):
    env = dict(os.environ, SARNU_NUM_THREADS=str(threads))
    return subprocess.run([sys.executable, "-c", FORMS_SCRIPT], env=env, capture_output=True, text=True,
                          check=True, cwd="/").stdout.splitlines()


def test_serial_and_chunked_passes_and_pool_sizes():
    outputs = {threads: run_pinned(threads) for threads in (1, 4)}
    for lines in outputs.values():
        # From the same state one pass of either form gives the same labels,
        # bounds and second labels, and a full run the same labels.
        forms = [line.split() for line in lines[:4]]
        assert [f[:2] for f in forms] == [["1023", "exponion"], ["1023", "shallot"], ["1024", "exponion"],
                                          ["1024", "shallot"]]
        assert all(f[2:] == ["True", "True"] for f in forms), forms
    # A pinned pool reproduces its runs bit for bit; other sizes agree on the labels.
    assert run_pinned(4) == outputs[4]
    for one, four in zip(outputs[1][4:], outputs[4][4:]):
        name1, it1, _, *labels1 = one.split(maxsplit=3)
        name4, it4, _, *labels4 = four.split(maxsplit=3)
        assert (name1, it1, labels1) == (name4, it4, labels4)


# --- errors, NaN, memory ------------------------------------------------------------------------

@pytest.mark.parametrize("variant", VARIANTS)
def test_no_clusters_is_an_internal_fault(variant):
    with pytest.raises(RuntimeError, match="^worker thread panicked$"):
        fn(variant)(LINE, P(0, init="first"))


def nan_centre_start():
    data, init = blobs(200, 2, 4, 11)
    init[2, 1] = np.nan  # never nearest: its cluster stays empty and keeps the NaN
    return data, init


@pytest.mark.parametrize("variant", ["elkan", "simp_elkan", "hamerly", "simp_hamerly"])
def test_nan_centre_is_never_chosen(variant):
    data, init = nan_centre_start()
    c, l, _, _, _ = fn(variant)(data, P(4, tol=0.0, init=init))
    assert 2 not in l.tolist() and np.isnan(c[2, 1])


@pytest.mark.parametrize("variant", ["exponion", "shallot"])
def test_nan_centre_distance_cannot_be_ordered(variant):
    # The neighbour order of the centres has no place for a NaN distance.
    data, init = nan_centre_start()
    with pytest.raises(RuntimeError, match="^worker thread panicked$"):
        fn(variant)(data, P(4, tol=0.0, init=init))
    assert fn(variant)(data, P(4, max_iter=1, init=init))[2] == 1  # no ordering without an iteration


@pytest.mark.parametrize("variant", VARIANTS)
def test_nan_point(variant):
    # Elkan's rows take a NaN point to cluster 0 and keep it there; the
    # Hamerly family cannot name a nearest centre for it.
    data, init = blobs(100, 3, 3, 12)
    data[5, 0] = np.nan
    if variant in ("elkan", "simp_elkan"):
        _, l, _, _, _ = fn(variant)(data, P(3, tol=0.0, init=init))
        assert l[5] == 0 and l.max() < 3
    else:
        with pytest.raises(RuntimeError, match="^worker thread panicked$"):
            fn(variant)(data, P(3, init=init))


@pytest.mark.parametrize("variant", VARIANTS)
@pytest.mark.parametrize("data,k,init", [
    (np.zeros((3, 32)), 2**59, "first"),              # k x d centres
    (np.zeros((3, 1)), 2**60 + 1, "first"),           # k x d centres: more bytes than a vector may hold
    (np.zeros((3, 0)), 2**59, np.empty((2**59, 0))),  # k counts
])
@pytest.mark.huge_alloc
def test_arrays_that_cannot_exist_raise_memory_error(variant, data, k, init):
    with pytest.raises(MemoryError):
        fn(variant)(data, P(k, init=init))


@pytest.mark.parametrize("variant", ["elkan", "simp_elkan"])
@pytest.mark.huge_alloc
def test_bound_matrix_beyond_memory_raises_memory_error(variant):
    # 2**24 points without columns and 2**20 centres: small per-point and
    # per-centre arrays, but an n x k bound matrix of 128 TiB.
    with pytest.raises(MemoryError):
        fn(variant)(np.zeros((2**24, 0)), P(2**20, init=np.empty((2**20, 0))))


MEMORY_SCRIPT = """
import resource, sys, numpy as np
from revuvu import _vesk
name, k = sys.argv[1], int(sys.argv[2])
data = np.arange(k, dtype=np.float64).reshape(k, 1)
_vesk.lloyd_f64(data[:4], _vesk.KMeansParams(2, init="first"))  # the pool and the module's own memory exist
with open("/proc/self/statm") as f:
    size = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + 512 * 2**20, resource.RLIM_INFINITY))
try:
    out = getattr(_vesk, name)(data, _vesk.KMeansParams(k, max_iter=3, init="first"))
    print(out[2])
except MemoryError:
    print("MemoryError")
"""


def test_hamerly_memory_grows_linearly_with_k():
    # Hamerly needs only each centre's half distance to its nearest other
    # centre: k values, not the k(k-1)/2 half distances of all pairs (1 GB
    # for 16000 centres, more than the 512 MB the run is allowed here; one
    # malloc arena keeps the threads' reservations out of that budget).
    out = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT, "hamerly_f64", "16000"], capture_output=True,
                         text=True, check=True, cwd="/", env=dict(os.environ, MALLOC_ARENA_MAX="1")).stdout
    assert out.split() == ["2"]


# --- Ctrl-C -----------------------------------------------------------------------------------------

@pytest.mark.parametrize("variant", VARIANTS)
def test_ctrl_c_stops_a_long_run_promptly(variant):
    # Centres crowded into one slab: hundreds of iterations to spread out
    # (seconds for the fastest variant on eight threads).
    data = np.random.default_rng(0).uniform(size=(50000, 2))
    init = data[np.argsort(data[:, 0])[:500]].copy()
    params = P(500, max_iter=10**9, tol=0.0, init=init)
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            fn(variant)(data, params)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 5.0
    params.max_iter = 1  # the object is usable again
    assert fn(variant)(data, params)[2] == 1


LONG_PASS_SCRIPT = """
import os, signal, sys, threading, time, numpy as np
from revuvu import _vesk
name = sys.argv[1]
rng = np.random.default_rng(5)
data = rng.normal(size=(20000, 256))
init = data[:2000] + 1.0  # every pass fails the bounds of many points
timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
start = time.monotonic()
timer.start()
try:
    getattr(_vesk, name)(data, _vesk.KMeansParams(2000, max_iter=3, tol=0.0, init=init))
    print("finished")
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - start)
"""


@pytest.mark.parametrize("variant", VARIANTS)
def test_ctrl_c_stops_a_long_first_assignment_on_one_thread(variant):
    # One pool thread: the first assignment (n x k x d = 1e10 terms, seconds)
    # is a single chunk, which tests the cancel token as it goes.
    out = subprocess.run([sys.executable, "-c", LONG_PASS_SCRIPT, variant + "_f64"], capture_output=True, text=True,
                         check=True, cwd="/", env=dict(os.environ, SARNU_NUM_THREADS="1")).stdout.split()
    assert out[0] == "interrupted" and float(out[1]) < 1.5


@pytest.mark.parametrize("variant,k,d", [
    ("hamerly", 20000, 32),   # the half separations: k x k / 2 centre distances
    ("exponion", 6000, 8),    # every centre's neighbours sorted by distance
    ("shallot", 6000, 8),
])
def test_ctrl_c_stops_the_work_on_the_centres_promptly(variant, k, d):
    # Two points and many fixed centres: the work on the centres alone takes
    # about a second per call and tests the cancel token as it goes. The call
    # repeats until the signal lands (for a few seconds at most), so a fast
    # machine cannot finish first.
    centres = np.random.default_rng(6).normal(size=(k, d))
    params = P(k, max_iter=3, tol=0.0, init=centres)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            while time.monotonic() - start < 5.0:
                fn(variant)(centres[:2] + 0.5, params)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 1.8
