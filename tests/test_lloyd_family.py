"""The relatives of Lloyd's algorithm: lloyd_naive, lloyd_blas, tkmeans,
macqueen, hartigan_wong and hartigan_wong_quick (each _f32 and _f64).

What n_iter, labels, centres and objective mean for each stop rule, ties,
agreement with Lloyd and scikit-learn on tie-free data, the trimmed keep
count, the Hartigan-Wong fixtures, empty clusters and their warning line,
NaN and infinite data, impossible sizes and Ctrl-C."""

import math
import os
import signal
import threading
import time

import numpy as np
import pytest
from sklearn.cluster import KMeans
from threadpoolctl import threadpool_limits

from revuvu import _vesk

P = _vesk.KMeansParams
NAMES = ["lloyd_naive", "lloyd_blas", "tkmeans", "macqueen", "hartigan_wong", "hartigan_wong_quick"]


def call(name, dtype, data, params, alpha=0.0):
    """Runs one member; tkmeans gets alpha (0: nothing trimmed)."""
    fn = getattr(_vesk, f"{name}_{'f32' if dtype == np.float32 else 'f64'}")
    return fn(data, params, alpha) if name == "tkmeans" else fn(data, params)


def blobs(n, d, k, seed, dtype=np.float64):
    """n points around k random centres, and a start several units off each
    centre (no cluster runs empty from there)."""
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-6, 6, size=(k, d))
    data = (centres[rng.integers(0, k, size=n)] + rng.normal(size=(n, d))).astype(dtype)
    return data, (centres + rng.uniform(-5, 5, size=(k, d))).astype(dtype)


# --- stop rules ----------------------------------------------------------------------

LINE = np.array([[0.0], [1.0], [2.0], [10.0], [11.0]])
NAN = math.nan

# Two clusters on LINE, started from its first two rows [0] and [1].
# n_iter counts the first assignment as iteration 1 (for naive Lloyd and
# trimmed k-means: the number of assignments); the objective belongs to the
# last assignment (MacQueen and Hartigan-Wong: measured against the final
# centres).
STOPS = [
    # Naive Lloyd: max_iter 0 makes no assignment (labels k, +inf); every
    # assignment is followed by an update, so max_iter 1 and a shift stop
    # pair new centres with the previous assignment.
    ("lloyd_naive", 0, 0.0, [0.0, 1.0], [2, 2, 2, 2, 2], 0, math.inf),
    ("lloyd_naive", 1, 0.0, [0.0, 6.0], [0, 1, 1, 1, 1], 1, 182.0),
    ("lloyd_naive", 2, 0.0, [1.0, 10.5], [0, 0, 0, 1, 1], 2, 46.0),
    ("lloyd_naive", 300, 0.0, [1.0, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    ("lloyd_naive", 300, 1e-4, [1.0, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    ("lloyd_naive", 300, 5.0, [0.0, 6.0], [0, 1, 1, 1, 1], 1, 182.0),
    ("lloyd_naive", 300, -1.0, [1.0, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    ("lloyd_naive", 300, NAN, [1.0, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    # BLAS Lloyd counts like Lloyd: max_iter 0 and 1 return the initial
    # centres; the shift stop comes right after an update.
    ("lloyd_blas", 0, 0.0, [0.0, 1.0], [0, 1, 1, 1, 1], 1, 182.0),
    ("lloyd_blas", 1, 0.0, [0.0, 1.0], [0, 1, 1, 1, 1], 1, 182.0),
    ("lloyd_blas", 2, 0.0, [0.0, 6.0], [0, 0, 0, 1, 1], 2, 46.0),
    ("lloyd_blas", 300, 0.0, [1.0, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    ("lloyd_blas", 300, 1e-4, [1.0, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    ("lloyd_blas", 300, 5.0, [0.0, 6.0], [0, 1, 1, 1, 1], 2, 182.0),
    ("lloyd_blas", 300, -1.0, [1.0, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    ("lloyd_blas", 300, NAN, [1.0, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    # Trimmed k-means (nothing trimmed): max_iter 0 behaves as 1, one
    # assignment and one update.
    ("tkmeans", 0, 0.0, [0.0, 6.0], [0, 1, 1, 1, 1], 1, 182.0),
    ("tkmeans", 1, 0.0, [0.0, 6.0], [0, 1, 1, 1, 1], 1, 182.0),
    ("tkmeans", 2, 0.0, [1.0, 10.5], [0, 0, 0, 1, 1], 2, 46.0),
    ("tkmeans", 300, 0.0, [1.0, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    ("tkmeans", 300, 5.0, [0.0, 6.0], [0, 1, 1, 1, 1], 1, 182.0),
    ("tkmeans", 300, NAN, [1.0, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    # MacQueen: max_iter 0 and 1 return the seeds; then the centres become
    # the means [0, 6], and the pass moves 1 and 2 over to cluster 0 at once.
    ("macqueen", 0, 0.0, [0.0, 1.0], [0, 1, 1, 1, 1], 1, 182.0),
    ("macqueen", 1, 0.0, [0.0, 1.0], [0, 1, 1, 1, 1], 1, 182.0),
    ("macqueen", 2, 0.0, [1.0, 10.5], [0, 0, 0, 1, 1], 2, 2.5),
    ("macqueen", 300, 0.0, [1.0, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    ("macqueen", 300, 5.0, [1.0, 10.5], [0, 0, 0, 1, 1], 2, 2.5),
    ("macqueen", 300, NAN, [1.0, 10.5], [0, 0, 0, 1, 1], 3, 2.5),
    # Hartigan-Wong: size-weighted moves take 10 and 11 to cluster 0; with
    # k = 2 the run ends after its first iteration, whatever tol.
    ("hartigan_wong", 0, 0.0, [0.0, 1.0], [0, 1, 1, 1, 1], 1, 182.0),
    ("hartigan_wong", 1, 0.0, [0.0, 1.0], [0, 1, 1, 1, 1], 1, 182.0),
    ("hartigan_wong", 2, 0.0, [7.0, 1.5], [0, 1, 1, 0, 0], 2, 74.5),
    ("hartigan_wong", 300, 0.0, [7.0, 1.5], [0, 1, 1, 0, 0], 2, 74.5),
    ("hartigan_wong", 300, 5.0, [7.0, 1.5], [0, 1, 1, 0, 0], 2, 74.5),
    # The quick form goes on: 0 moves over in the second pass, the third
    # moves nothing; a shift of 3.5 against a norm of 7.2 stops at tol 5.
    ("hartigan_wong_quick", 0, 0.0, [0.0, 1.0], [0, 1, 1, 1, 1], 1, 182.0),
    ("hartigan_wong_quick", 2, 0.0, [7.0, 1.5], [0, 1, 1, 0, 0], 2, 74.5),
    ("hartigan_wong_quick", 300, 0.0, [10.5, 1.0], [1, 1, 1, 0, 0], 4, 2.5),
    ("hartigan_wong_quick", 300, 1e-4, [10.5, 1.0], [1, 1, 1, 0, 0], 4, 2.5),
    ("hartigan_wong_quick", 300, 5.0, [10.5, 1.0], [1, 1, 1, 0, 0], 3, 2.5),
    ("hartigan_wong_quick", 300, -1.0, [10.5, 1.0], [1, 1, 1, 0, 0], 4, 2.5),
]


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name,max_iter,tol,centres,labels,n_iter,objective", STOPS)
def test_stop_rules(dtype, name, max_iter, tol, centres, labels, n_iter, objective):
    c, l, it, obj, aux = call(name, dtype, LINE.astype(dtype), P(2, max_iter=max_iter, tol=tol, init="first"))
    assert c.dtype == dtype and c.shape == (2, 1) and l.dtype == np.int64 and aux is None
    assert c[:, 0].tolist() == centres and l.tolist() == labels
    assert (it, obj) == (n_iter, objective)


@pytest.mark.parametrize("name,n_iter", [
    ("lloyd_naive", 1), ("lloyd_blas", 2), ("tkmeans", 2), ("macqueen", 2), ("hartigan_wong", 2),
    ("hartigan_wong_quick", 2),
])
def test_no_rows_with_fixed_centres(name, n_iter):
    init = np.array([[1.0, 2.0], [3.0, 4.0]])
    c, l, it, obj, _ = call(name, np.float64, np.empty((0, 2)), P(2, tol=0.0, init=init))
    # Trimmed k-means sets clusters without kept points to the zero vector.
    np.testing.assert_array_equal(c, np.zeros((2, 2)) if name == "tkmeans" else init)
    assert l.shape == (0,) and it == n_iter and obj == 0.0


@pytest.mark.parametrize("name", NAMES)
def test_no_columns(name):
    c, l, it, obj, _ = call(name, np.float64, np.empty((5, 0)), P(2, tol=0.0, init="first"))
    assert c.shape == (2, 0) and l.tolist() == [0] * 5 and obj == 0.0


# --- ties ------------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["lloyd_naive", "lloyd_blas", "tkmeans", "macqueen"])
@pytest.mark.parametrize("init,labels", [
    ([[0.0], [2.0]], [0, 0, 1]),  # 1 is as near to 0 as to 2: lower index
    ([[2.0], [0.0]], [1, 0, 0]),
    ([[5.0], [5.0]], [0, 0, 0]),  # identical centres: lower index
])
def test_ties_go_to_the_lower_index(name, init, labels):
    data = np.array([[0.0], [1.0], [2.0]])
    _, l, _, _, _ = call(name, np.float64, data, P(2, max_iter=1, init=np.array(init)))
    assert l.tolist() == labels


def test_trimming_ties_keep_the_lower_index():
    # -1 and 1 are equally far from the centre 0; trimming one keeps the first.
    for data, centre in ((np.array([[-1.0], [1.0]]), -1.0), (np.array([[1.0], [-1.0]]), 1.0)):
        c, _, _, _, _ = _vesk.tkmeans_f64(data, P(1, max_iter=1, init=np.zeros((1, 1))), 1.0)
        assert c[0, 0] == centre


# --- agreement with Lloyd and scikit-learn ----------------------------------------------

def uniform_with_start(n, d, k, seed, dtype):
    """Uniform data started from its first k rows: dozens of iterations."""
    data = np.random.default_rng(seed).uniform(size=(n, d)).astype(dtype)
    return data, data[:k].copy()


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("make,n,d,k,seed", [
    (blobs, 600, 5, 6, 1), (blobs, 900, 40, 8, 2), (blobs, 300, 9, 1, 3),
    (uniform_with_start, 2000, 2, 10, 0), (uniform_with_start, 1500, 7, 12, 1),
])
@pytest.mark.parametrize("name", ["lloyd_naive", "lloyd_blas", "tkmeans"])
def test_lloyd_forms_match_lloyd_and_sklearn(dtype, make, n, d, k, seed, name):
    data, init = make(n, d, k, seed, dtype)
    fn = _vesk.lloyd_f64 if dtype == np.float64 else _vesk.lloyd_f32
    c0, l0, it0, obj0, _ = fn(data, P(k, tol=0.0, init=init))
    c, l, it, obj, _ = call(name, dtype, data, P(k, tol=0.0, init=init))
    with threadpool_limits(limits=1):
        ref = KMeans(n_clusters=k, init=init, n_init=1, algorithm="lloyd", tol=0.0, max_iter=300).fit(data)
    np.testing.assert_array_equal(l, l0)
    np.testing.assert_array_equal(l, ref.labels_)
    assert it == it0  # the same count of assignments
    rtol = 1e-9 if dtype == np.float64 else 2e-4
    np.testing.assert_allclose(c, ref.cluster_centers_, rtol=rtol, atol=rtol)
    assert obj == pytest.approx(ref.inertia_, rel=rtol * 10, abs=rtol)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("view", [
    lambda a: np.asfortranarray(a),
    lambda a: a[::-1][::-1],
    lambda a: np.repeat(a, 2, axis=1)[:, ::2],
])
def test_any_layout_gives_the_contiguous_result(name, view):
    data, _ = blobs(300, 5, 4, 6)
    expected = call(name, np.float64, data, P(4, seed=1, init="kmeans++"), 0.05)
    got = call(name, np.float64, view(data), P(4, seed=1, init="kmeans++"), 0.05)
    for e, g in zip(expected, got):
        np.testing.assert_array_equal(e, g)


def test_blas_lloyd_tiny_product_and_gemm_agree():
    # n, k, d all at most 7 is multiplied without BLAS; one row more uses GEMM.
    data = np.array([[0.0, 0.0], [0.2, 0.1], [5.0, 5.0], [5.1, 4.9], [9.0, 0.0], [9.2, 0.3], [0.1, 9.0]])
    init = data[[0, 2, 4]].copy()
    small = _vesk.lloyd_blas_f64(data, P(3, tol=0.0, init=init))
    large = _vesk.lloyd_blas_f64(np.vstack([data, [[0.3, 0.2]]]), P(3, tol=0.0, init=init))
    assert small[1].tolist() == [0, 0, 1, 1, 2, 2, 1] and large[1].tolist() == small[1].tolist() + [0]


def test_blas_lloyd_is_the_same_on_every_pool_size():
    # Each point's result does not depend on the blocks; sums run in data order.
    import subprocess
    import sys
    script = ("import hashlib, numpy as np; from revuvu import _vesk\n"
              "rng = np.random.default_rng(0); data = rng.normal(size=(6000, 40)) + rng.integers(0, 5, (6000, 1))\n"
              "c, l, it, obj, _ = _vesk.lloyd_blas_f64(data, _vesk.KMeansParams(30, tol=0.0, seed=2))\n"
              "print(it, repr(obj), hashlib.sha1(c.tobytes() + l.tobytes()).hexdigest())\n")
    outs = {subprocess.run([sys.executable, "-c", script], env=dict(os.environ, SARNU_NUM_THREADS=str(t)),
                           capture_output=True, text=True, check=True, cwd="/").stdout for t in (1, 3)}
    assert len(outs) == 1


def test_hartigan_wong_quick_ends_in_a_local_optimum():
    # After a pass without transfer no point can lower the weighted cost:
    # d1 n1/(n1-1) <= d_c n_c/(n_c+1) for every other cluster c.
    data, init = uniform_with_start(800, 3, 9, 4, np.float64)
    c, l, it, obj, _ = _vesk.hartigan_wong_quick_f64(data, P(9, tol=0.0, init=init))
    assert it < 300
    counts = np.bincount(l, minlength=9).astype(float)
    dist = ((data[:, None, :] - c[None, :, :]) ** 2).sum(axis=2)
    own = dist[np.arange(800), l]
    movable = counts[l] >= 2
    removal = own * counts[l] / (counts[l] - 1 + (~movable))
    addition = dist * counts / (counts + 1)
    addition[np.arange(800), l] = np.inf
    assert (removal[movable] <= addition[movable].min(axis=1) * (1 + 1e-12)).all()
    assert obj == pytest.approx(own.sum(), rel=1e-12)


@pytest.mark.parametrize("name", ["macqueen", "hartigan_wong", "hartigan_wong_quick"])
def test_moving_forms_objective_and_centres(name):
    # The objective is measured against the returned centres, and a centre
    # whose cluster took part in a move is the mean of its members.
    data, init = uniform_with_start(1000, 4, 7, 2, np.float64)
    c, l, it, obj, _ = call(name, np.float64, data, P(7, tol=0.0, init=init))
    assert obj == pytest.approx(((data - c[l]) ** 2).sum(), rel=1e-12)
    moved = [j for j in range(7) if not np.array_equal(c[j], init[j])]
    assert moved  # from the first rows, points do move
    for j in moved:
        np.testing.assert_allclose(c[j], data[l == j].mean(axis=0), rtol=1e-9)


# --- trimmed k-means ----------------------------------------------------------------------------

@pytest.mark.parametrize("alpha,n,keep32,keep64", [
    (0.0, 100, 100, 100),
    (-1.0, 100, 100, 100),
    (-math.inf, 100, 100, 100),
    (0.1, 100, 90, 89),   # alpha is float32: (1 - 0.1f) x 100 rounds to 90 in float32
    (0.5, 7, 3, 3),
    (0.999, 100, 0, 0),
    (1.0, 100, 99, 99),   # from 1 on alpha counts points
    (3.0, 100, 97, 97),
    (3.7, 100, 97, 97),
    (100.0, 100, 0, 0),
    (101.0, 100, 0, 0),
    (1e30, 100, 0, 0),
    (math.inf, 100, 0, 0),
    (math.nan, 100, 0, 0),
])
def test_trimmed_keep_count(alpha, n, keep32, keep64):
    # Points 1..n on a line around a single centre at 0: the kept points are
    # 1..keep, so the centre after one update is (keep + 1) / 2, or 0 when
    # nothing is kept.
    for dtype, fn, keep in ((np.float32, _vesk.tkmeans_f32, keep32), (np.float64, _vesk.tkmeans_f64, keep64)):
        data = np.arange(1, n + 1, dtype=dtype)[:, None]
        c, l, it, obj, _ = fn(data, P(1, max_iter=1, init=np.zeros((1, 1), dtype=dtype)), alpha)
        assert c[0, 0] == pytest.approx((keep + 1) / 2 if keep else 0.0, rel=1e-6), dtype
        # Trimmed points keep their label and count in the objective.
        assert l.tolist() == [0] * n and obj == pytest.approx(float((data[:, 0].astype(float) ** 2).sum()))


def test_trimming_with_nan_distances_is_safe():
    # More than 20 points and NaN distances: the trimming sort puts NaN
    # after every number, so the NaN point is trimmed first.
    data, _ = blobs(60, 3, 2, 7)
    data[[5, 40], 1] = np.nan
    c, l, _, obj, _ = _vesk.tkmeans_f64(data, P(2, seed=1, init="first"), 2.0)
    assert np.isfinite(c).all() and l.min() >= 0 and l.max() < 2 and math.isnan(obj)


# --- Hartigan-Wong fixtures -------------------------------------------------------------------------

THREE = np.array([[0.0], [1.0], [2.0]])


@pytest.mark.parametrize("name,init,max_iter,tol,centres,labels,n_iter,objective", [
    # k = 1: every point at a positive distance is moved to its own cluster,
    # which recomputes the centre as the mean.
    ("hartigan_wong", [[0.0]], 10, 0.0, [1.0], [0, 0, 0], 4, 2.0),
    ("hartigan_wong_quick", [[0.0]], 10, 0.0, [1.0], [0, 0, 0], 10, 2.0),  # only max_iter ends it
    ("hartigan_wong_quick", [[0.0]], 10, 1e-4, [1.0], [0, 0, 0], 3, 2.0),  # or the shift test
    # k = 2: the first iteration ends the full form.
    ("hartigan_wong", [[0.0], [3.0]], 10, 0.0, [0.0, 3.0], [0, 0, 1], 2, 2.0),
    ("hartigan_wong_quick", [[0.0], [3.0]], 10, 0.0, [0.0, 3.0], [0, 0, 1], 2, 2.0),
    # k > n: an empty cluster costs nothing to join, so it takes a point;
    # the clusters that never took part keep their seeds.
    ("hartigan_wong", [[0.0], [3.0], [6.0], [9.0], [12.0]], 10, 0.0, [0.0, 3.0, 1.0, 9.0, 12.0], [0, 2, 1], 3, 1.0),
    ("hartigan_wong_quick", [[0.0], [3.0], [6.0], [9.0], [12.0]], 10, 0.0, [0.0, 3.0, 1.0, 9.0, 12.0], [0, 2, 1],
     3, 1.0),
])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_hartigan_wong_fixtures(dtype, name, init, max_iter, tol, centres, labels, n_iter, objective):
    params = P(len(init), max_iter=max_iter, tol=tol, init=np.array(init, dtype=dtype))
    c, l, it, obj, _ = call(name, dtype, THREE.astype(dtype), params)
    assert c[:, 0].tolist() == centres and l.tolist() == labels and (it, obj) == (n_iter, objective)


@pytest.mark.parametrize("name", ["hartigan_wong", "hartigan_wong_quick"])
def test_hartigan_wong_single_point_never_moves(name):
    c, l, it, obj, _ = call(name, np.float64, np.array([[5.0]]), P(1, init="first"))
    assert (c.tolist(), l.tolist(), it, obj) == ([[5.0]], [0], 2, 0.0)


# --- empty clusters ----------------------------------------------------------------------------

WARNING = "Cluster has become empty, not handled in naive implementation!\n"


def test_naive_empty_cluster_warning_goes_through_sys_stdout(capsys):
    # Centres 1 and 2 get no point in the first assignment, centre 2 none in
    # the second: three lines, in order with the program's own output.
    init = np.array([[1.0], [100.0], [1.0]])
    print("before")
    c, l, it, obj, _ = _vesk.lloyd_naive_f64(THREE, P(3, tol=0.0, init=init))
    print("after")
    assert capsys.readouterr().out == "before\n" + WARNING * 3 + "after\n"
    assert (c[:, 0].tolist(), l.tolist(), it, obj) == ([1.5, 0.0, 0.0], [1, 0, 0], 3, 0.5)


@pytest.mark.parametrize("name,centres", [
    ("lloyd_blas", [1.0, 100.0, 1.0]),   # an empty cluster keeps its centre
    ("tkmeans", [1.5, 0.0, 0.0]),        # ... or becomes the zero vector
    ("macqueen", [1.0, 100.0, 1.0]),     # a cluster that never had a member keeps its seed
])
def test_other_forms_are_silent_about_empty_clusters(capsys, name, centres):
    c, _, _, _, _ = call(name, np.float64, THREE, P(3, tol=0.0, init=np.array([[1.0], [100.0], [1.0]])))
    assert capsys.readouterr().out == "" and c[:, 0].tolist() == centres


# --- NaN, infinities, sizes, errors ----------------------------------------------------------------

@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("init", ["random", "first"])
def test_nan_point_keeps_labels_in_range(name, init):
    data, _ = blobs(60, 2, 3, 5)
    data[7, 1] = np.nan
    c, l, _, obj, _ = call(name, np.float64, data, P(3, seed=1, init=init))
    assert l.min() >= 0 and l.max() < 3 and math.isnan(obj)


@pytest.mark.parametrize("data", [
    np.array([[1e200, 0.0], [-1e200, 0.0], [0.0, 1e200], [3.0, 3.0]]),  # distances overflow to +inf
    np.array([[np.inf, 0.0], [0.0, 0.0], [1.0, 1.0], [2.0, 2.0]]),
    np.array([[np.nan, 0.0], [0.0, 0.0], [1.0, 1.0], [2.0, 2.0]]),
])
def test_naive_point_without_finite_distance_joins_cluster_zero(data):
    # Not left with the out-of-range label k: it joins cluster 0.
    c, l, it, obj, _ = _vesk.lloyd_naive_f64(data, P(2, init="first"))
    assert l.min() >= 0 and l.max() < 2 and l[0] == 0 and not obj < math.inf


@pytest.mark.parametrize("name", ["lloyd_blas", "tkmeans"])
def test_k_zero_is_a_worker_panic(name):
    params = P(0, init="first")
    with pytest.raises(RuntimeError, match="^worker thread panicked$"):
        call(name, np.float64, LINE, params)
    params.k = 1  # the object is free again


def test_naive_k_zero_labels_every_point_zero():
    c, l, it, obj, _ = _vesk.lloyd_naive_f64(LINE, P(0, init="first"))
    assert c.shape == (0, 1) and l.tolist() == [0] * 5 and it == 1 and obj == math.inf


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("k", [2**59, 2**64 - 1])
def test_impossible_k_is_refused_without_harm(name, k):
    with pytest.raises(MemoryError):
        call(name, np.float64, np.zeros((3, 32)), P(k, init="first"))


MEMORY_SCRIPT = """
import resource, numpy as np
from revuvu import _vesk
data = np.random.default_rng(0).uniform(size=(300_000, 2))
_vesk.lloyd_blas_f64(data[:5000], _vesk.KMeansParams(1000, max_iter=2, init="first"))  # pool and OpenBLAS up
size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + 600 * 2**20, resource.RLIM_INFINITY))
_, labels, n_iter, _, _ = _vesk.lloyd_blas_f64(data, _vesk.KMeansParams(1000, max_iter=2, init="first"))
print(n_iter, labels.max())
try:
    _vesk.lloyd_blas_f64(np.zeros((2**20, 1)), _vesk.KMeansParams(2**27, max_iter=2, init="first"))
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.huge_alloc
def test_blas_lloyd_needs_no_point_centre_matrix():
    # 300,000 x 1000 cross products would take 2.4 GB; the run gets 600 MB
    # more than it holds, and a centre matrix beyond that is a MemoryError.
    import subprocess
    import sys
    out = subprocess.run([sys.executable, "-c", MEMORY_SCRIPT], capture_output=True, text=True, cwd="/",
                         env=dict(os.environ, SARNU_NUM_THREADS="2"))
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["2", "999", "MemoryError"]


def test_tkmeans_alpha_argument():
    assert _vesk.tkmeans_f64(LINE, P(2, init="first"), alpha=1)[2] >= 1  # an int is a float
    with pytest.raises(TypeError, match="^argument 'alpha': "):
        _vesk.tkmeans_f64(LINE, P(2, init="first"), "0.1")
    with pytest.raises(TypeError):
        _vesk.tkmeans_f64(LINE, P(2, init="first"))


# --- Ctrl-C ------------------------------------------------------------------------------------------

def crowded(name):
    """A run far longer than the test waits: centres crowded into one slab,
    or (the quick form) k = 1, where every pass moves points."""
    data = np.random.default_rng(0).uniform(size=(40000, 2))
    if name == "hartigan_wong_quick":
        return data, P(1, max_iter=10**12, tol=0.0, init="first")
    init = data[np.argsort(data[:, 0])[:400]].copy()
    return data, P(400, max_iter=10**12, tol=0.0, init=init)


@pytest.mark.parametrize("name", ["lloyd_naive", "lloyd_blas", "tkmeans", "hartigan_wong_quick"])
def test_ctrl_c_stops_a_long_run_promptly(name):
    data, params = crowded(name)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call(name, np.float64, data, params, 1.0)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 5.0


ENVIRONMENT_SCRIPT = """
import ctypes, os, threading
import numpy as np
os.environ.pop("OPENBLAS_NUM_THREADS", None)
from revuvu import _vesk
libc = ctypes.CDLL(None)
libc.getenv.restype = ctypes.c_char_p
seen, stop = [], threading.Event()
def watch():
    while not stop.is_set():
        if libc.getenv(b"OPENBLAS_NUM_THREADS") is not None:
            seen.append(1)
watcher = threading.Thread(target=watch)
watcher.start()
_vesk.lloyd_blas_f64(np.random.default_rng(0).normal(size=(50, 40)), _vesk.KMeansParams(3))
stop.set()
watcher.join()
print(len(seen))
"""


def test_loading_openblas_leaves_the_environment_alone():
    # The first BLAS use loads OpenBLAS on a worker thread; other threads
    # reading the C environment meanwhile must never see it change.
    import subprocess
    import sys
    out = subprocess.run([sys.executable, "-c", ENVIRONMENT_SCRIPT], capture_output=True, text=True, cwd="/")
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["0"]


def test_blas_stays_single_threaded_under_threadpool_limits():
    # Each BLAS call runs inside a task of our pool: a caller who raises the
    # process's BLAS threads (threadpoolctl sets every OpenBLAS it finds)
    # must not leave our library running threads of its own during our
    # calls, and the result does not change.
    import sys

    from threadpoolctl import threadpool_info

    data, init = blobs(600, 24, 8, seed=3)
    params = P(8, max_iter=4, tol=0.0, init=init)
    expected = _vesk.lloyd_blas_f64(data, params)
    with threadpool_limits(8):
        got = _vesk.lloyd_blas_f64(data, params)
        ours = [
            info
            for info in threadpool_info()
            if info["internal_api"] == "openblas" and not info["filepath"].startswith(sys.prefix)
        ]
    assert ours, "the library of lloyd_blas was not found"
    assert [info["num_threads"] for info in ours] == [1] * len(ours)
    for a, b in zip(expected, got):
        np.testing.assert_array_equal(a, b)
