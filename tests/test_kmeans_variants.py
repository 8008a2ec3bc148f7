"""The k-means variants: k-medians, k-geometric-medians, k-harmonic means,
fuzzy c-means and k-geometric in its plain and bounded forms. Stop rules,
tie rules, degenerate inputs, internal faults, agreement with plain-Python
references of the same rules (bit for bit in float64 with d < 8) and Ctrl-C."""

import math
import os
import signal
import threading
import time

import numpy as np
import pytest

import kmeans_variants_reference as ref
from revuvu import _vesk

P = _vesk.KMeansParams
LINE = np.array([[0.0], [1.0], [2.0], [10.0], [11.0]])
PANIC = "^worker thread panicked$"


def fn(name, dtype=np.float64):
    return getattr(_vesk, f"{name}_{'f64' if dtype == np.float64 else 'f32'}")


# name -> extra arguments of a typical call
EXTRA = {
    "kmedians": (),
    "kgmedians": (0.5, 0.8),
    "kharmonic": (3.5,),
    "fuzzy_lloyd": (2.0,),
    "kgeometric": (2,),
    "kgeometric_sh": (2,),
}


def run(name, data, init, max_iter=300, tol=0.0, *extra, dtype=np.float64):
    """(centres, labels, n_iter, objective) of a run from fixed centres."""
    data = np.asarray(data, dtype=dtype)
    init = np.asarray(init, dtype=dtype)
    out = fn(name, dtype)(data, P(init.shape[0], max_iter=max_iter, tol=tol, init=init), *(extra or EXTRA[name]))
    if name == "fuzzy_lloyd":
        return out[0], out[2], out[3], out[4]
    return out[:4]


def blobs(n, d, k, seed, integer=False):
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-6, 6, size=(k, d))
    data = centres[rng.integers(0, k, size=n)] + rng.normal(size=(n, d))
    return np.round(data) if integer else data


# --- result tuples ------------------------------------------------------------------------

@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("name", sorted(EXTRA))
def test_result_tuple(name, dtype):
    data = blobs(40, 3, 3, 0).astype(dtype)
    out = fn(name, dtype)(data, P(3, seed=1), *EXTRA[name])
    assert len(out) == 5
    if name == "fuzzy_lloyd":
        centres, memberships, labels, n_iter, objective = out
        assert memberships.shape == (40, 3) and memberships.dtype == dtype and memberships.flags.c_contiguous
        np.testing.assert_allclose(memberships.sum(axis=1), 1.0, rtol=1e-5)
    else:
        centres, labels, n_iter, objective, aux = out
        assert aux is None
    assert centres.shape == (3, 3) and centres.dtype == dtype and centres.flags.writeable
    assert labels.shape == (40,) and labels.dtype == np.int64 and 0 <= labels.min() and labels.max() < 3
    assert isinstance(n_iter, int) and isinstance(objective, float)


@pytest.mark.parametrize("name", sorted(EXTRA))
def test_any_layout_gives_the_contiguous_result(name):
    data = blobs(200, 5, 3, 1)
    expected = fn(name)(data, P(3, seed=2, init="kmeans++"), *EXTRA[name])
    for view in (np.asfortranarray(data), np.repeat(data, 2, axis=1)[:, ::2]):
        got = fn(name)(view, P(3, seed=2, init="kmeans++"), *EXTRA[name])
        for e, g in zip(expected, got):
            np.testing.assert_array_equal(e, g)


@pytest.mark.parametrize("name,args,error,text", [
    ("kgmedians", ("x", 1.0), TypeError, "argument 'gamma': "),
    ("kgmedians", (1.0, None), TypeError, "argument 'alpha': "),
    ("kharmonic", ([2.0],), TypeError, "argument 'p': "),
    ("fuzzy_lloyd", ("2",), TypeError, "argument 'm': "),
    ("kgeometric", (1.5,), TypeError, "argument 'steps': "),
    ("kgeometric_sh", (-1,), OverflowError, ""),
])
def test_extra_argument_errors(name, args, error, text):
    params = P(2)
    with pytest.raises(error) as info:
        fn(name)(LINE, params, *args)
    assert str(info.value).startswith(text)
    params.k = 3  # the object is free again


def test_extra_arguments_are_required_and_accept_keywords():
    with pytest.raises(TypeError):
        _vesk.kharmonic_f64(LINE, P(2))
    a = _vesk.kgmedians_f64(LINE, P(2, init="first"), 0.5, 0.8)
    b = _vesk.kgmedians_f64(data=LINE, params=P(2, init="first"), alpha=0.8, gamma=0.5)
    np.testing.assert_array_equal(a[0], b[0])


# --- k-medians ------------------------------------------------------------------------------

@pytest.mark.parametrize("max_iter,tol,centres,labels,n_iter,objective", [
    # max_iter 0 and 1: the seeds with the first assignment (Euclidean objective).
    (0, 0.0, [0, 1], [0, 1, 1, 1, 1], 1, 20.0),
    (1, 1e-4, [0, 1], [0, 1, 1, 1, 1], 1, 20.0),
    # One update: medians 0 and 10 (the upper middle of 1, 2, 10, 11).
    (2, 0.0, [0, 10], [0, 0, 0, 1, 1], 2, 4.0),
    # Run to the end: the third assignment changes nothing.
    (300, 0.0, [1, 11], [0, 0, 0, 1, 1], 3, 3.0),
    # The first shift is 9 against a norm of 1: tol 9 stops there, keeping
    # the labels and objective of the seeds' assignment.
    (300, 9.0, [0, 10], [0, 1, 1, 1, 1], 2, 20.0),
    # The second shift is sqrt(2) against a norm of 10.
    (300, 0.2, [1, 11], [0, 0, 0, 1, 1], 3, 4.0),
    (300, -1.0, [1, 11], [0, 0, 0, 1, 1], 3, 3.0),
    (300, math.nan, [1, 11], [0, 0, 0, 1, 1], 3, 3.0),
])
def test_kmedians_stop_rules(max_iter, tol, centres, labels, n_iter, objective):
    c, l, it, obj = run("kmedians", LINE, [[0.0], [1.0]], max_iter, tol)
    assert c[:, 0].tolist() == centres and l.tolist() == labels and (it, obj) == (n_iter, objective)


@pytest.mark.parametrize("values,median", [([1, 2, 3, 4], 3.0), ([4, 1, 3, 2], 3.0), ([3, 1, 2], 2.0), ([7], 7.0)])
def test_kmedians_median_is_the_upper_middle_value(values, median):
    data = np.array(values, dtype=float)[:, None]
    c, _, _, _ = run("kmedians", data, [[0.0]], 2)
    assert c[0, 0] == median


@pytest.mark.parametrize("values,sign", [([-0.0, 0.0], 1.0), ([0.0, -0.0], -1.0), ([-0.0, 0.0, -0.0], 1.0)])
def test_kmedians_equal_zeros_keep_their_point_order(values, sign):
    c, _, _, _ = run("kmedians", np.array(values)[:, None], [[5.0]], 2)
    assert c[0, 0] == 0.0 and math.copysign(1.0, c[0, 0]) == sign


def test_kmedians_objective_sums_euclidean_distances():
    _, _, _, obj = run("kmedians", [[3.0, 4.0]], [[0.0, 0.0]], 0)
    assert obj == 5.0


def test_kmedians_ties():
    # First assignment: point 2 is at L1 distance 2 from centres 1 and 2
    # and goes to the lower index.
    _, l, _, _ = run("kmedians", [[2.0]], [[-100.0], [0.0], [4.0]], 1)
    assert l.tolist() == [1]
    # Later: point 2 starts with centre 2 (at 5); the update moves centre 2
    # to 6, the median of 2 and 6, so that 2 ties between centres 1 (at -2)
    # and 2, and it stays with its current, higher-indexed centre.
    c, l, it, _ = run("kmedians", [[-100.0], [-2.0], [2.0], [6.0]], [[-100.0], [-2.0], [5.0]], 300)
    assert c[:, 0].tolist() == [-100.0, -2.0, 6.0] and l.tolist() == [0, 1, 2, 2] and it == 2


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("tol", [0.0, 0.05])
def test_kmedians_matches_reference_on_integer_data(seed, tol):
    # Integer coordinates: many equal L1 distances and equal medians.
    data = blobs(60, 3, 4, seed, integer=True)
    init = data[[0, 1, 2, 3]] + 0.0
    c, l, it, obj = run("kmedians", data, init, 50, tol)
    rc, rl, rit, robj = ref.kmedians(data.tolist(), init.tolist(), 50, tol)
    assert c.tolist() == rc and l.tolist() == rl and it == rit and obj == robj


def test_kmedians_empty_cluster_keeps_its_centre():
    c, l, _, _ = run("kmedians", LINE, [[0.0], [50.0], [11.0]], 300)
    assert c[1, 0] == 50.0 and 1 not in l.tolist()


def test_kmedians_nan_coordinate():
    # Alone in its cluster a NaN is its median; beside another member it
    # cannot be ordered and the run stops with an internal fault.
    _, l, _, obj = run("kmedians", [[np.nan], [10.0]], [[0.0], [10.0]], 1)
    assert l.tolist() == [0, 1] and math.isnan(obj)
    with pytest.raises(RuntimeError, match=PANIC):
        run("kmedians", [[np.nan], [0.0], [10.0]], [[0.0], [10.0]], 2)


@pytest.mark.parametrize("name", ["kmedians", "kgmedians", "kgeometric", "kgeometric_sh", "fuzzy_lloyd"])
def test_k_zero_with_points_is_an_internal_fault(name):
    with pytest.raises(RuntimeError, match=PANIC):
        fn(name)(LINE, P(0, init="first"), *EXTRA[name])


@pytest.mark.parametrize("name", sorted(EXTRA))
@pytest.mark.huge_alloc
def test_clusters_that_cannot_exist_raise_memory_error_before_seeding(name):
    # Without columns the k x d centres take no memory, but the k per-cluster
    # values cannot exist; walking k fixed centres first would take hours.
    with pytest.raises(MemoryError):
        fn(name)(np.zeros((3, 0)), P(2**59, init=np.empty((2**59, 0))), *EXTRA[name])


# --- k-geometric-medians ----------------------------------------------------------------------

@pytest.mark.parametrize("max_iter,tol,n_iter", [
    (0, 0.0, 1),     # one pass even for max_iter 0
    (1, 0.0, 1),
    (2, 0.0, 2),
    (7, 0.0, 7),     # no tolerance: exactly max_iter passes
    (7, -1.0, 7),
    (7, math.nan, 7),
    (300, 1e-3, None),  # stops on the shift or objective test
])
def test_kgmedians_stop_rules(max_iter, tol, n_iter):
    data = blobs(50, 2, 2, 3)
    init = data[:2].copy()
    c, l, it, obj = run("kgmedians", data, init, max_iter, tol)
    rc, rl, rit, robj = ref.kgmedians(data.tolist(), init.tolist(), max_iter, tol, 0.5, 0.8)
    assert it == rit and (it == n_iter if n_iter is not None else 1 < it < 300)
    assert c.tolist() == rc and l.tolist() == rl and obj == robj


@pytest.mark.parametrize("gamma,alpha", [(0.5, 0.8), (1.0, 0.5), (2.0, 1.0)])
def test_kgmedians_matches_reference(gamma, alpha):
    data = blobs(80, 3, 3, 4)
    init = data[[5, 6, 7]].copy()
    out = run("kgmedians", data, init, 20, 0.0, gamma, alpha)
    expected = ref.kgmedians(data.tolist(), init.tolist(), 20, 0.0, gamma, alpha)
    assert out[0].tolist() == expected[0] and out[1].tolist() == expected[1] and out[2:] == expected[2:]


def test_kgmedians_gamma_zero_keeps_the_seeds():
    c, _, it, _ = run("kgmedians", LINE, [[0.0], [10.0]], 300, 1e-4, 0.0, 0.8)
    assert c[:, 0].tolist() == [0.0, 10.0] and it == 1


def test_kgmedians_objective_is_scaled_by_sqrt_d():
    # d = 4: Euclidean distance 2 counts 1. gamma 0 moves nothing.
    _, _, _, obj = run("kgmedians", [[2.0, 0, 0, 0]], [[0.0, 0, 0, 0]], 1, 0.0, 0.0, 1.0)
    assert obj == 1.0


def test_kgmedians_no_points():
    init = np.array([[1.0, 2.0]])
    c, l, it, obj = run("kgmedians", np.empty((0, 2)), init, 5, 1e-4)
    assert c.tolist() == [[1.0, 2.0]] and l.shape == (0,) and it == 1 and obj == 0.0
    assert run("kgmedians", np.empty((0, 2)), init, 5, 0.0)[2] == 5


# --- k-harmonic means ---------------------------------------------------------------------------

@pytest.mark.parametrize("k,p", [(0, 2.0), (0, -1.0), (2, 0.0), (2, -1.0), (2, math.nan)])
def test_kharmonic_argument_faults(k, p):
    with pytest.raises(RuntimeError, match=PANIC):
        _vesk.kharmonic_f64(LINE, P(k, init="first"), p)


@pytest.mark.parametrize("max_iter,tol,n_iter", [
    (1, 0.0, 1), (2, 0.0, 2), (9, 0.0, 9), (9, -1.0, 9), (9, math.nan, 9),
    (300, 1e-6, None),  # stops when the objective changes by less than tol
])
def test_kharmonic_stop_rules(max_iter, tol, n_iter):
    data = blobs(40, 2, 3, 5)
    init = data[:3].copy()
    c, l, it, obj = run("kharmonic", data, init, max_iter, tol, 2.0)
    rc, rl, rit, robj = ref.kharmonic(data.tolist(), init.tolist(), max_iter, tol, 2.0)
    assert (it == n_iter) if n_iter else (2 <= it < 300)
    assert it == rit and c.tolist() == rc and l.tolist() == rl and obj == robj


def test_kharmonic_max_iter_zero():
    c, l, it, obj = run("kharmonic", LINE, [[11.0], [0.0]], 0)
    assert c[:, 0].tolist() == [11.0, 0.0] and l.tolist() == [0] * 5 and it == 0 and obj == math.inf


def test_kharmonic_single_centre_moves_to_the_mean():
    data = blobs(30, 2, 1, 6)
    c, l, _, _ = run("kharmonic", data, [[100.0, 100.0]], 1, 0.0, 2.0)
    np.testing.assert_allclose(c[0], data.mean(axis=0), rtol=1e-12)
    assert l.tolist() == [0] * 30


def test_kharmonic_keeps_a_perfect_fit():
    # All points on the centres: no centre gets weight, and each stays on
    # the points instead of jumping to the origin.
    data = np.full((6, 2), 3.0)
    c, l, it, obj = run("kharmonic", data, [[3.0, 3.0], [3.0, 3.0]], 10, 1e-4)
    assert c.tolist() == [[3.0, 3.0]] * 2 and l.tolist() == [0] * 6 and obj == 0.0
    c, _, _, _ = run("kharmonic", np.empty((0, 2)), [[1.0, 2.0]], 3, 0.0)
    assert c.tolist() == [[1.0, 2.0]]


def test_kharmonic_point_on_a_centre_adds_nothing():
    # One point on centre 0 and one elsewhere: k / S is 0 for the first.
    c, _, _, obj = run("kharmonic", [[0.0], [4.0]], [[0.0], [1.0]], 1, 0.0, 2.0)
    d = [4.0, 3.0]
    assert obj == 2 / (d[0] ** -2.0 + d[1] ** -2.0)


# --- fuzzy c-means -------------------------------------------------------------------------------

def fuzzy_run(data, init, max_iter, m=2.0, dtype=np.float64, tol=1e-4):
    """(centres, memberships, labels, n_iter, objective) from fixed centres."""
    init = np.asarray(init, dtype=dtype)
    params = P(init.shape[0], max_iter=max_iter, tol=tol, init=init)
    return fn("fuzzy_lloyd", dtype)(np.asarray(data, dtype=dtype), params, m)


@pytest.mark.parametrize("m", [1.0, 0.5, math.nan, -2.0])
def test_fuzzy_exponent_must_exceed_one(m):
    with pytest.raises(RuntimeError, match=PANIC):
        _vesk.fuzzy_lloyd_f64(LINE, P(2, init="first"), m)


def test_fuzzy_max_iter_zero_is_the_first_assignment():
    c, u, l, it, obj = fuzzy_run(LINE, [[0.0], [10.0]], 0)
    assert c[:, 0].tolist() == [0.0, 10.0] and l.tolist() == [0, 0, 0, 1, 1] and (it, obj) == (0, 0.0)
    assert u.tolist() == [[1, 0], [1, 0], [1, 0], [0, 1], [0, 1]]


def test_fuzzy_first_iteration_centres_are_the_first_clusters_means():
    c, u, l, it, obj = fuzzy_run(LINE, [[0.0], [10.0], [50.0]], 1)
    assert c[:, 0].tolist() == [1.0, 10.5, 50.0] and it == 1  # the empty cluster keeps its seed
    np.testing.assert_allclose(u.sum(axis=1), 1.0, rtol=1e-15)
    assert l.tolist() == u.argmax(axis=1).tolist()


@pytest.mark.parametrize("max_iter", [1, 2, 3, 50])
@pytest.mark.parametrize("m", [1.5, 2.0, 3.0])
def test_fuzzy_matches_reference(max_iter, m):
    data = blobs(50, 3, 3, 7)
    init = data[[0, 1, 2]].copy()
    first = ((data[:, None, :] - init[None]) ** 2).sum(axis=2).argmin(axis=1)
    c, u, l, it, obj = fuzzy_run(data, init, max_iter, m)
    rc, ru, rl, rit, robj = ref.fuzzy(data.tolist(), init.tolist(), first.tolist(), max_iter, m)
    assert it == rit and l.tolist() == rl
    assert c.tolist() == rc and u.tolist() == ru and obj == robj


def numpy_fuzzy(data, centres, labels, max_iter, m):
    """Vectorised NumPy fuzzy c-means with the same update rules."""
    u = np.eye(centres.shape[0])[labels]
    obj, it = 0.0, 0
    for it in range(1, max_iter + 1):
        w = u ** m
        W = w.sum(axis=0)
        centres = np.where(W[:, None] != 0, (w.T @ data) / np.where(W == 0, 1, W)[:, None], centres)
        d2 = ((data[:, None, :] - centres[None]) ** 2).sum(axis=2)
        u = 1.0 / ((d2[:, :, None] / d2[:, None, :]) ** (1.0 / (m - 1))).sum(axis=2)
        obj = (d2 * u ** m).sum()
        new = u.argmax(axis=1)
        if (new == labels).all():
            break
        labels = new
    return centres, u, new, it, obj


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_fuzzy_matches_vectorised_numpy(dtype):
    data = blobs(3000, 4, 5, 8)
    init = data[:5].copy()
    first = ((data[:, None, :] - init[None]) ** 2).sum(axis=2).argmin(axis=1)
    c, u, l, it, obj = fuzzy_run(data, init, 100, 2.0, dtype)
    rc, ru, rl, rit, robj = numpy_fuzzy(data, init, first, 100, 2.0)
    rtol = 1e-9 if dtype == np.float64 else 2e-3
    assert it == rit and (l != rl).sum() <= (0 if dtype == np.float64 else 3)
    np.testing.assert_allclose(c, rc, rtol=rtol, atol=rtol)
    np.testing.assert_allclose(u, ru, rtol=rtol, atol=rtol)
    assert obj == pytest.approx(robj, rel=rtol)


def test_fuzzy_single_cluster_and_points_on_centres():
    data = blobs(20, 2, 1, 9)
    c, u, l, it, obj = fuzzy_run(data, [[50.0, 50.0]], 10)
    np.testing.assert_allclose(c[0], data.mean(axis=0), rtol=1e-13)
    assert u.tolist() == [[1.0]] * 20 and l.tolist() == [0] * 20 and it == 1
    # A point on two identical centres belongs wholly to the higher index;
    # a point on neither shares equally and labels the lower index.
    c, u, l, _, _ = fuzzy_run([[1.0], [3.0], [1.0]], [[1.0], [1.0], [9.0]], 1, tol=0.0)
    assert u[0].tolist() == [0.0, 1.0, 0.0] and l[0] == 1


def test_fuzzy_ignores_tol_and_handles_no_points():
    data = blobs(40, 2, 2, 10)
    a = fuzzy_run(data, data[:2], 300, tol=1e-4)
    b = fuzzy_run(data, data[:2], 300, tol=10.0)
    for x, y in zip(a, b):
        np.testing.assert_array_equal(x, y)
    c, u, l, it, obj = fuzzy_run(np.empty((0, 2)), [[1.0, 2.0]], 5)
    assert c.tolist() == [[1.0, 2.0]] and u.shape == (0, 1) and l.shape == (0,) and (it, obj) == (1, 0.0)


# --- k-geometric, plain and bounded ---------------------------------------------------------------

@pytest.mark.parametrize("name", ["kgeometric", "kgeometric_sh"])
@pytest.mark.parametrize("max_iter,tol,steps,n_iter", [
    (0, 0.0, 2, 1), (1, 1e-4, 2, 1),        # no update: the seeds and the final pass
    (2, 0.0, 2, 2),                          # one update
    (300, 0.0, 0, 2), (300, 1e-4, 0, 2),     # steps 0: nothing moves, the first iteration ends the run
    (300, 0.0, 3, None), (300, 1e-3, 3, None), (300, -1.0, 1, None), (300, math.nan, 1, None),
])
def test_kgeometric_stop_rules(name, max_iter, tol, steps, n_iter):
    data = blobs(60, 2, 3, 11)
    init = data[:3].copy()
    c, l, it, obj = run(name, data, init, max_iter, tol, steps)
    rc, rl, rit, robj = ref.kgeometric(data.tolist(), init.tolist(), max_iter, tol, steps,
                                       bounded=name == "kgeometric_sh")
    assert n_iter is None or it == n_iter
    assert it == rit and l.tolist() == rl
    assert c.tolist() == rc and obj == robj
    if max_iter < 2 or steps == 0:
        assert c.tolist() == init.tolist()


@pytest.mark.parametrize("name,moved", [("kgeometric", True), ("kgeometric_sh", False)])
def test_kgeometric_empty_cluster(name, moved):
    # The plain form moves an empty cluster's centre to the origin; the
    # bounded form keeps it. Duplicate seeds leave the higher one empty.
    data = LINE + 100.0
    c, l, _, _ = run(name, data, [[100.0], [150.0], [111.0]], 2, 0.0, 1)
    assert c[1, 0] == (0.0 if moved else 150.0) and 1 not in l.tolist()
    c, l, _, _ = run(name, data, [[101.0], [101.0], [111.0]], 2, 0.0, 1)
    assert c[1, 0] == (0.0 if moved else 101.0) and 1 not in l.tolist()


@pytest.mark.parametrize("name", ["kgeometric", "kgeometric_sh"])
def test_kgeometric_labels_belong_to_the_returned_centres(name):
    # A shift test that ends the run leaves the working labels of the old
    # centres ([0, 1, 1, 1, 1]); the final pass labels against the new ones:
    # centre 1 moved from 1 to about 2.65, so point 1 goes to centre 0.
    c, l, it, obj = run(name, LINE, [[0.0], [1.0]], 300, 100.0, 1)
    assert it == 2 and c[0, 0] == 0.0 and 2.6 < c[1, 0] < 2.7 and l.tolist() == [0, 0, 1, 1, 1]
    assert obj == pytest.approx(1 + abs(2 - c[1, 0]) + abs(10 - c[1, 0]) + abs(11 - c[1, 0]), rel=1e-15)


@pytest.mark.parametrize("name", ["kgeometric", "kgeometric_sh"])
def test_kgeometric_degenerate_inputs(name):
    # No points: plain form zeroes the centres, bounded keeps them.
    c, l, it, obj = run(name, np.empty((0, 2)), [[1.0, 2.0]], 5, 0.0, 1)
    assert l.shape == (0,) and it == 2 and obj == 0.0
    assert c.tolist() == ([[0.0, 0.0]] if name == "kgeometric" else [[1.0, 2.0]])
    # No columns: every distance 0, one iteration.
    out = fn(name)(np.empty((4, 0)), P(2, init="first"), 3)
    assert out[1].tolist() == [0] * 4 and out[2] == 2 and out[3] == 0.0
    # One cluster: the centre after `steps` Weiszfeld steps from the seed.
    data = blobs(30, 2, 1, 12)
    c, l, it, obj = run(name, data, data[:1], 300, 0.0, 4)
    assert it == 2 and c[0].tolist() == ref.weiszfeld(data[0].tolist(), data.tolist(), 4)


def test_weiszfeld_members_on_the_estimate():
    # Four members, one on the centre: the others pull, it pulls back.
    data = [[0.0, 0.0], [2.0, 0.0], [-2.0, 0.0], [0.0, 3.0]]
    c, _, _, _ = run("kgeometric", data, [[0.0, 0.0]], 2, 0.0, 1)
    assert c[0].tolist() == ref.weiszfeld([0.0, 0.0], data, 1)
    # Every member on the centre: it stays.
    c, _, _, _ = run("kgeometric", [[1.0, 1.0]] * 3, [[1.0, 1.0]], 2, 0.0, 5)
    assert c.tolist() == [[1.0, 1.0]]


@pytest.mark.parametrize("init", ["kmeans++", "kgeometric++", "random"])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_bounded_form_agrees_with_the_plain_form(init, dtype):
    # Well-separated blobs (no cluster runs empty) and 3000 points, so the
    # assignments run on the pool: the bounds skip work, not decisions.
    data = blobs(3000, 3, 5, 13).astype(dtype)
    params = dict(seed=3, init=init, tol=0.0)
    a = fn("kgeometric", dtype)(data, P(5, **params), 2)
    b = fn("kgeometric_sh", dtype)(data, P(5, **params), 2)
    np.testing.assert_array_equal(a[1], b[1])
    np.testing.assert_array_equal(a[0], b[0])
    assert a[2:] == b[2:]


# --- Ctrl-C ------------------------------------------------------------------------------------

@pytest.mark.parametrize("name,extra", [
    ("kgmedians", (0.5, 0.8)), ("kharmonic", (3.5,)),    # tol 0: run to max_iter
    ("kgeometric", (10**15,)), ("kgeometric_sh", (10**15,)),  # one endless centre update
])
def test_ctrl_c_stops_a_long_run_promptly(name, extra):
    data = blobs(20000, 4, 8, 14)
    params = P(8, max_iter=10**12, tol=0.0, init="first")
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            fn(name)(data, params, *extra)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 5.0
    params.max_iter = 1  # the object is usable again


@pytest.mark.parametrize("name,extra", [("kgmedians", (0.5, 0.8)), ("kgeometric", (1,)), ("kgeometric_sh", (1,))])
def test_ctrl_c_stops_a_long_serial_pass(name, extra):
    # One serial pass over the points (the update pass of k-geometric-medians,
    # the first assignment of k-geometric) costs n x k x d = 1.3e10 terms,
    # seconds on its own; it tests the cancel token as it goes.
    data = np.random.default_rng(3).normal(size=(20000, 256))
    params = P(2000, max_iter=2, tol=0.0, init="first")
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            fn(name)(data, params, *extra)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 1.5


FUZZY_CTRL_C_SCRIPT = """
import os, signal, threading, time, numpy as np
from revuvu import _vesk
data = np.random.default_rng(4).normal(size=(20000, 2))
timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
start = time.monotonic()
timer.start()
try:
    _vesk.fuzzy_lloyd_f64(data, _vesk.KMeansParams(400, max_iter=2, init="first"), 2.5)
    print("finished")
except KeyboardInterrupt:
    print("interrupted", time.monotonic() - start)
"""


def test_ctrl_c_stops_a_long_fuzzy_membership_step_on_one_thread():
    # One pool thread: the membership step (n x k x k = 3.2e9 powers, seconds)
    # is a single chunk, which tests the cancel token as it goes.
    import subprocess
    import sys
    out = subprocess.run([sys.executable, "-c", FUZZY_CTRL_C_SCRIPT], capture_output=True, text=True, check=True,
                         cwd="/", env=dict(os.environ, SARNU_NUM_THREADS="1")).stdout.split()
    assert out[0] == "interrupted" and float(out[1]) < 1.5


# --- independence of the pool size ---------------------------------------------------------------

POOL_SCRIPT = """
import hashlib, numpy as np
from revuvu import _vesk
rng = np.random.default_rng(0)
data = rng.normal(size=(3000, 5)) + rng.integers(0, 4, size=(3000, 1)) * 3
for name, extra in (("kmedians", ()), ("kgmedians", (0.5, 0.8)), ("kharmonic", (3.0,)),
                    ("fuzzy_lloyd", (1.7,)), ("kgeometric", (2,)), ("kgeometric_sh", (2,))):
    for suffix, dt in (("_f64", np.float64), ("_f32", np.float32)):
        out = getattr(_vesk, name + suffix)(data.astype(dt), _vesk.KMeansParams(6, max_iter=8, seed=1), *extra)
        arrays = b"".join(x.tobytes() for x in out if isinstance(x, np.ndarray))
        print(name, suffix, [x for x in out if not isinstance(x, np.ndarray)], hashlib.sha1(arrays).hexdigest())
"""


def test_results_do_not_depend_on_the_pool_size():
    # Every sum runs in point order whatever the chunks, so one thread and
    # three give the same bits.
    import subprocess
    import sys
    runs = [subprocess.run([sys.executable, "-c", POOL_SCRIPT], capture_output=True, text=True, check=True, cwd="/",
                           env=dict(os.environ, SARNU_NUM_THREADS=str(t))).stdout for t in (1, 3)]
    assert runs[0] == runs[1] and runs[0].count("\n") == 12
