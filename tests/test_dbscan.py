"""DBSCAN and parallel DBSCAN over SearchIndex range queries, and the frame
of the three range-query functions (dbscan, parallel_dbscan, optics)."""

import os
import threading
import time

import numpy as np
import pytest
from sklearn.cluster import DBSCAN
from sklearn.neighbors import NearestNeighbors

from revuvu import _vesk

from density_data import KINDS, blobs, build, call, clear_eps
from test_interruptible import outputs_per_pool_size, sigint_after

METRICS = ("euclidean", "manhattan", "chebyshev")
SK_CASES = [(k, m) for k in KINDS for m in METRICS if not (k == "kd" and m == "chebyshev")]


def sklearn_labels(X, eps, min_points, metric):
    return DBSCAN(eps=eps, min_samples=min_points, metric=metric, algorithm="kd_tree").fit(X).labels_


# --- DBSCAN against scikit-learn ----------------------------------------------------------------


@pytest.mark.parametrize("kind, metric", SK_CASES)
@pytest.mark.parametrize("min_points, target", [(1, 0.4), (5, 0.8), (12, 1.5)])
def test_dbscan_equals_sklearn(kind, metric, min_points, target):
    X = blobs(seed=min_points)
    eps = clear_eps(X, target, metric)
    labels = call("dbscan", X, eps, min_points, metric, kind=kind)
    assert labels.dtype == np.int64 and labels.flags.writeable
    np.testing.assert_array_equal(labels, sklearn_labels(X, eps, min_points, metric))


def test_float32_dbscan_agrees_with_float64():
    X = blobs(seed=4)
    eps = clear_eps(X, 0.9)
    X32 = X.astype(np.float32)
    for kind in KINDS:
        np.testing.assert_array_equal(call("dbscan", X32, eps, 5, kind=kind), call("dbscan", X, eps, 5, kind=kind))


@pytest.mark.parametrize("name", ["dbscan", "parallel_dbscan"])
def test_kd_tree_takes_any_distance_name(name):
    # The k-d tree searches with its own distance; the name is only parsed.
    X = blobs(seed=5)
    eps = clear_eps(X, 0.8)
    index = build("kd", X)
    expected = call(name, X, eps, 5, index=index)
    for distance in ("cosine", "canberra", "Chebyshev", "jensen_shannon"):
        np.testing.assert_array_equal(call(name, X, eps, 5, distance, index=index), expected)


# --- DBSCAN edge cases --------------------------------------------------------------------------


def test_min_points_zero_and_one():
    # Every point is core; a NaN row, which is not in its own neighbourhood,
    # is noise with min_points 1 and a cluster of its own with 0.
    X = np.array([[0.0, 0.0], [0.5, 0.0], [np.nan, 1.0], [5.0, 5.0], [5.2, 5.0], [9.0, 0.0]])
    index = build("vp", X)
    np.testing.assert_array_equal(call("dbscan", X, 1.0, 1, index=index), [0, 0, -1, 1, 1, 2])
    np.testing.assert_array_equal(call("dbscan", X, 1.0, 0, index=index), [0, 0, 1, 2, 2, 3])


def test_eps_zero_joins_only_duplicates():
    X = np.array([[1.0, 2.0], [3.0, 1.0], [1.0, 2.0], [0.0, 0.0], [3.0, 1.0]])
    for kind in KINDS:
        np.testing.assert_array_equal(call("dbscan", X, 0.0, 1, kind=kind), [0, 1, 0, 2, 1])
        np.testing.assert_array_equal(call("parallel_dbscan", X, 0, 2, kind=kind), [0, 1, 0, -1, 1])


@pytest.mark.parametrize("name", ["dbscan", "parallel_dbscan"])
def test_more_min_points_than_points_is_all_noise(name):
    X = blobs(n=30)
    np.testing.assert_array_equal(call(name, X, 1e9, 31), -np.ones(30))
    np.testing.assert_array_equal(call(name, X, 1e9, 2**64 - 1), -np.ones(30))


def test_float32_eps_beyond_range_is_infinite():
    X = blobs(n=30, dtype=np.float32)
    np.testing.assert_array_equal(call("dbscan", X, 1e300, 30), np.zeros(30))
    # -1e-50 rounds to -0.0 in float32, which is not negative (the k-d tree
    # finds nothing within a radius with the sign bit set).
    np.testing.assert_array_equal(call("dbscan", X, -1e-50, 1, kind="vp"), np.arange(30))
    np.testing.assert_array_equal(call("dbscan", X, -1e-50, 1, kind="kd"), -np.ones(30))


# --- parallel DBSCAN ----------------------------------------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("min_points, target", [(1, 0.5), (4, 0.7), (10, 1.3)])
def test_parallel_equals_dbscan_where_both_are_decided_alike(kind, min_points, target):
    X = blobs(n=300, seed=10 + min_points)
    eps = clear_eps(X, target)
    index = build(kind, X)
    seq = call("dbscan", X, eps, min_points, index=index)
    par = call("parallel_dbscan", X, eps, min_points, index=index)
    hoods = NearestNeighbors(radius=eps).fit(X).radius_neighbors(X, return_distance=False)
    core = np.array([len(h) >= min_points for h in hoods])
    single = np.array([len(set(seq[h[core[h]]])) <= 1 for h in hoods])
    np.testing.assert_array_equal(par[core | single], seq[core | single])
    # A border point between clusters joins one that reaches it.
    for p in np.flatnonzero(~(core | single)):
        assert par[p] in set(seq[hoods[p][core[hoods[p]]]])


@pytest.mark.parametrize("kind", KINDS)
def test_parallel_with_neighbourhoods_beyond_what_it_keeps(kind):
    # Neighbourhoods of ~150 points: the first pass keeps only some of them
    # (64 entries a point in all); the others are read again.
    rng = np.random.default_rng(8)
    X = np.concatenate([rng.normal(size=(150, 2)), rng.normal(size=(150, 2)) + 40, rng.uniform(-9, 49, (20, 2))])
    index = build(kind, X)
    seq = call("dbscan", X, 6.0, 20, index=index)
    assert sorted(set(seq[:300])) == [0, 1]
    np.testing.assert_array_equal(call("parallel_dbscan", X, 6.0, 20, index=index), seq)


def parallel_reference(X, index, eps, min_points):
    """parallel DBSCAN from the index's own nearest-first range lists: the
    components of the core points, numbered by their lowest core point, and
    every other point labelled by the first core point of its list."""
    from scipy.sparse import coo_matrix
    from scipy.sparse.csgraph import connected_components

    hoods, _ = index.radius_search(X, X, "euclidean", eps, False)
    core = np.array([len(h) >= min_points for h in hoods])
    rows = np.concatenate([np.full(len(h), p) for p, h in enumerate(hoods)])
    cols = np.concatenate(hoods)
    keep = core[rows] & core[cols]
    graph = coo_matrix((np.ones(keep.sum()), (rows[keep], cols[keep])), shape=(len(X), len(X)))
    _, component = connected_components(graph, directed=True, connection="weak")
    number = {}
    for p in np.flatnonzero(core):
        number.setdefault(component[p], len(number))
    labels = np.full(len(X), -1)
    for p, h in enumerate(hoods):
        first = [q for q in h if core[q]][:1]
        if first:
            labels[p] = number[component[first[0]]]
    return labels


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("eps, min_points", [
    (1.5, 5),     # a column of points halfway between the two clusters' edges
    (2.0, 12),
    (3.5, 30),    # border neighbourhoods of up to 29 points: more than the first pass keeps of them
])
def test_parallel_border_points_follow_the_index_order_on_ties(kind, eps, min_points):
    # Two lattices three steps apart, the right one first, and points
    # halfway between them: every distance repeats, so the order among
    # equal distances decides which cluster a border point joins.
    grid = np.array([(x, y) for x in range(12) for y in range(9)], dtype=np.float64)
    halfway = np.array([(12.5, y) for y in range(0, 9, 2)])
    X = np.concatenate([grid + [14, 0], halfway, grid, [[30.0, 30.0]]])
    index = build(kind, X)
    expected = parallel_reference(X, index, eps, min_points)
    assert len(set(expected)) > 2
    np.testing.assert_array_equal(call("parallel_dbscan", X, eps, min_points, index=index), expected)


def test_border_point_goes_to_the_nearest_core_point_in_parallel():
    # Point 8 is not core; it lies 0.5 from a core point of cluster 0 and
    # 0.2 from one of cluster 1.
    x = [0.0, -0.1, -0.2, -0.3, 0.7, 1.05, 1.1, 1.15, 0.5]
    X = np.array([[v, 0.0] for v in x])
    for kind in KINDS:
        assert call("dbscan", X, 0.5, 4, kind=kind)[8] == 0
        assert call("parallel_dbscan", X, 0.5, 4, kind=kind)[8] == 1
        np.testing.assert_array_equal(call("parallel_dbscan", X, 0.5, 4, kind=kind), [0, 0, 0, 0, 1, 1, 1, 1, 1])


POOL_SCRIPT = """
import sys
import numpy as np
sys.path.insert(0, {tests!r})
from density_data import blobs, build
from revuvu import _vesk
X = blobs(n=3000, seed=7)
out = []
for kind in ("kd", "vp"):
    out += list(_vesk.parallel_dbscan_f64(X, 0.45, 6, "euclidean", index=build(kind, X)))
print(_vesk.get_sarnu_parallelism(), hash(tuple(out)))
"""


def test_parallel_labels_do_not_depend_on_the_pool_size():
    script = POOL_SCRIPT.format(tests=os.path.dirname(os.path.abspath(__file__)))
    seen = set()
    for threads, output in zip(("1", "2", "8"), outputs_per_pool_size(script, ("1", "2", "8"))):
        out = output.split()
        assert out[0] == threads
        seen.add(out[1])
    assert len(seen) == 1


DBSCAN_POOL_SCRIPT = """
import sys
import numpy as np
sys.path.insert(0, {tests!r})
from density_data import blobs, build
from revuvu import _vesk
out = []
X = blobs(n=3000, seed=7)
for kind in ("kd", "vp", "cover", "lists"):
    out.append(_vesk.dbscan_f64(X, 0.45, 6, "euclidean", index=build(kind, X)))
# Two far blobs of 3000 points whose every point sees its whole blob: more
# neighbours in all than are kept ahead, so most are searched on demand.
rng = np.random.default_rng(9)
Y = np.concatenate([rng.normal(size=(3000, 2)), rng.normal(size=(3000, 2)) + 100, [[500.0, 500.0]]])
for kind in ("kd", "vp"):
    out.append(_vesk.dbscan_f64(Y, 30.0, 6, "euclidean", index=build(kind, Y)))
np.savez({path!r}, *out)
print(_vesk.get_sarnu_parallelism())
"""


def test_dbscan_labels_do_not_depend_on_the_pool_size(tmp_path):
    tests = os.path.dirname(os.path.abspath(__file__))
    runs = []
    for threads in ("1", "2", "8"):
        path = str(tmp_path / f"labels{threads}.npz")
        (output,) = outputs_per_pool_size(DBSCAN_POOL_SCRIPT.format(tests=tests, path=path), (threads,))
        assert output.split() == [threads]
        with np.load(path) as saved:
            runs.append([saved[f"arr_{i}"] for i in range(len(saved.files))])
    X = blobs(n=3000, seed=7)
    for kind, labels in zip(KINDS, runs[0][:4]):
        np.testing.assert_array_equal(labels, sklearn_labels(X, 0.45, 6, "euclidean"), err_msg=kind)
    expected = np.repeat([0, 1, -1], [3000, 3000, 1])
    for labels in runs[0][4:]:
        np.testing.assert_array_equal(labels, expected)
    for other in runs[1:]:
        for a, b in zip(other, runs[0], strict=True):
            np.testing.assert_array_equal(a, b)


# --- the frame of the three functions -----------------------------------------------------------

FUNCTIONS = ("dbscan", "parallel_dbscan", "optics")
X10 = blobs(n=10)
KD10 = build("kd", X10)
VP10 = build("vp", X10)


def f64(name, *args, **kw):
    return getattr(_vesk, name + "_f64")(*args, **kw)


FRAME_ERRORS = [
    # (function names, call, exception, text)
    (FUNCTIONS, lambda f: f64(f, X10, 1.0, 2, "euclidean"), TypeError, "missing 1 required keyword argument: 'index'"),
    (FUNCTIONS, lambda f: f64(f, X10, 1.0, 2, "euclidean", KD10), TypeError, "takes 4 positional arguments but 5 were given"),
    (FUNCTIONS, lambda f: f64(f, X10.astype(np.float32), 1.0, 2, "euclidean", index=KD10), TypeError, "argument 'data'"),
    (FUNCTIONS, lambda f: f64(f, X10[0], 1.0, 2, "euclidean", index=KD10), TypeError, "argument 'data'"),
    (FUNCTIONS, lambda f: f64(f, X10, "1", 2, "euclidean", index=KD10), TypeError, "argument 'eps'"),
    (FUNCTIONS, lambda f: f64(f, X10, 1.0, 2.0, "euclidean", index=KD10), TypeError, "argument 'min_points'"),
    (FUNCTIONS, lambda f: f64(f, X10, 1.0, -1, "euclidean", index=KD10), OverflowError, None),
    (FUNCTIONS, lambda f: f64(f, X10, 1.0, 2, None, index=KD10), TypeError, "argument 'distance'"),
    (FUNCTIONS, lambda f: f64(f, X10, 1.0, 2, "nope", index=X10), TypeError, "argument 'index'"),
    (FUNCTIONS, lambda f: f64(f, X10, 1.0, 2, "nope", index=KD10), ValueError, "unknown distance 'nope'"),
    (FUNCTIONS, lambda f: f64(f, X10, 1.0, 2, "euclidean", index=build("kd", X10.astype(np.float32))), TypeError,
     "search_range called with f32 variant on f64 impl"),
    (FUNCTIONS, lambda f: f64(f, X10, 1.0, 2, "euclidean", index=_vesk.build_linear_scan_f64(X10)), ValueError,
     "LinearScan SearchIndex cannot be used for outlier/HDBSCAN range search"),
    (FUNCTIONS, lambda f: f64(f, X10, 1.0, 2, "manhattan", index=VP10), ValueError,
     "built with distance 'euclidean' and cannot answer queries with distance 'manhattan'"),
    (FUNCTIONS, lambda f: f64(f, X10[:8], 1.0, 2, "euclidean", index=KD10), ValueError,
     r"data has shape \(8, 2\) but the index was built on data of shape \(10, 2\)"),
    # Index errors come before the worker's checks, also without rows.
    (FUNCTIONS, lambda f: f64(f, X10[:0], -1.0, 0, "euclidean", index=VP10), ValueError, "data has shape"),
    (FUNCTIONS, lambda f: f64(f, X10, 1.0, 2, "euclidean", index=build("lists", X10[:9])), ValueError,
     r"data has shape \(10, 2\) but the index was built on data of shape \(9, 2\)"),
    (FUNCTIONS, lambda f: f64(f, X10, -0.5, 2, "euclidean", index=KD10), RuntimeError, "^worker thread panicked$"),
    (FUNCTIONS, lambda f: f64(f, X10, float("nan"), 2, "euclidean", index=KD10), RuntimeError, "^worker thread panicked$"),
    (("parallel_dbscan", "optics"), lambda f: f64(f, X10, 1.0, 0, "euclidean", index=KD10), RuntimeError,
     "^worker thread panicked$"),
    (("parallel_dbscan", "optics"), lambda f: f64(f, X10[:0], 1.0, 0, "euclidean", index=build("kd", X10[:0])),
     RuntimeError, "^worker thread panicked$"),
]


@pytest.mark.parametrize("names, make_call, error, text", FRAME_ERRORS)
def test_frame_errors(names, make_call, error, text):
    for name in names:
        with pytest.raises(error, match=text):
            make_call(name)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_zero_rows_and_keyword_arguments(name):
    E = np.zeros((0, 3))
    out = f64(name, data=E, eps=1, min_points=1, distance="euclidean", index=build("kd", E))
    labels = out.labels() if name == "optics" else out
    assert labels.dtype == np.int64 and labels.shape == (0,)


def test_docstrings_are_the_signatures():
    for name in FUNCTIONS:
        for suffix in ("_f32", "_f64"):
            f = getattr(_vesk, name + suffix)
            assert f.__text_signature__ == "(data, eps, min_points, distance, *, index)"


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize("kind", KINDS)
def test_layouts_equal_the_c_ordered_copy(name, kind):
    base = blobs(n=160, d=3, seed=9)
    wide = np.repeat(base, 2, axis=0)  # every second row is `base`
    views = [wide[::2], np.asfortranarray(base), base[:, ::-1][:, ::-1], base.T.copy().T]
    eps = clear_eps(base, 1.0)
    index = build(kind, base)

    def run(X):
        out = f64(name, X, eps, 4, "euclidean", index=index)
        return [out.ordering(), out.reachability(), out.labels()] if name == "optics" else [out]

    expected = run(np.ascontiguousarray(base))
    for X in views:
        for got, want in zip(run(X), expected):
            np.testing.assert_array_equal(got, want)


def test_calls_share_one_index_from_threads():
    X = blobs(n=400, seed=2)
    index = build("cover", X)
    expected = _vesk.dbscan_f64(X, 0.6, 5, "euclidean", index=index)
    results = [None] * 4

    def work(i):
        results[i] = _vesk.parallel_dbscan_f64(X, 0.6, 5, "euclidean", index=index) if i % 2 else \
            _vesk.dbscan_f64(X, 0.6, 5, "euclidean", index=index)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i in (0, 2):
        np.testing.assert_array_equal(results[i], expected)


# --- Ctrl-C -------------------------------------------------------------------------------------


@pytest.mark.parametrize("name, n", [("dbscan", 20000), ("parallel_dbscan", 60000), ("optics", 20000)])
def test_ctrl_c_stops_a_long_run_promptly(name, n):
    # eps = inf: one cluster, every neighbourhood holds every point.
    X = np.random.default_rng(0).uniform(size=(n, 2))
    index = build("kd", X)
    start = time.monotonic()
    with sigint_after(0.3), pytest.raises(KeyboardInterrupt):
        f64(name, X, np.inf, 5, "euclidean", index=index)
    assert time.monotonic() - start < 5.0
    small = X[:50]
    out = f64(name, small, np.inf, 5, "euclidean", index=build("kd", small))
    # (OPTICS labels at eps = inf: no reachability exceeds it, all noise.)
    np.testing.assert_array_equal(out.labels() if name == "optics" else out, -np.ones(50) if name == "optics" else np.zeros(50))
