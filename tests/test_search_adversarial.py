"""Search indexes on adversarial data: distances that overflow to +inf,
ties at +inf, and data made mostly of exact duplicates. Every index must
answer exactly as the linear scan."""

import subprocess
import sys

import numpy as np
import pytest

from revuvu import _vesk

KINDS = ["kd_tree", "vp_tree", "cover_tree"]
SUFFIX = {np.float32: "f32", np.float64: "f64"}


def build(kind, dtype, data):
    return getattr(_vesk, f"build_{kind}_{SUFFIX[dtype]}")(data)


def assert_same_answers(index, reference, data, query, k, radius):
    got, want = index.knn(data, query, "euclidean", k, True), reference.knn(data, query, "euclidean", k, True)
    np.testing.assert_array_equal(got[0], want[0])
    np.testing.assert_array_equal(got[1], want[1])
    got, want = index.radius_search(data, query, "euclidean", radius, True), reference.radius_search(
        data, query, "euclidean", radius, True
    )
    for gi, wi, gd, wd in zip(got[0], want[0], got[1], want[1]):
        # Range lists are sorted by distance; equal distances may come in
        # another order, so each list is compared by (distance, index).
        assert sorted(zip(gd.tolist(), gi.tolist())) == sorted(zip(wd.tolist(), wi.tolist()))


# Squares of these coordinates overflow, so many measured distances are +inf
# while every nearest neighbour lies at a finite distance: an infinite
# distance to a vantage point or parent must not prune.
@pytest.mark.parametrize("kind", ["vp_tree", "cover_tree", "kd_tree"])
@pytest.mark.parametrize("dtype, scale", [(np.float64, 1e154), (np.float32, 1e19)])
def test_overflowing_distances_answer_as_the_linear_scan(kind, dtype, scale):
    data = (np.random.default_rng(7).standard_normal((700, 2)) * scale).astype(dtype)
    reference = build("linear_scan", dtype, data)
    d = reference.knn(data, data, "euclidean", 700, False)[1]
    assert np.isinf(d).mean() > 0.3 and np.isfinite(d[:, 1]).all()  # what this test is about
    assert_same_answers(build(kind, dtype, data), reference, data, data, 5, 0.3 * scale)


# Every distance from row 513 overflows: all rows tie at +inf and the
# smaller indices come first, as in the linear scan.
@pytest.mark.parametrize("kind", KINDS)
def test_ties_at_infinity_go_to_the_smaller_index(kind):
    data = np.array([[2.0**i] for i in range(1024)])
    reference = build("linear_scan", np.float64, data)
    index = build(kind, np.float64, data)
    got, want = index.knn(data, data, "euclidean", 3, True), reference.knn(data, data, "euclidean", 3, True)
    np.testing.assert_array_equal(got[0], want[0])
    np.testing.assert_array_equal(got[0][513], [0, 1, 2])
    assert np.isinf(got[1][513]).all()


def brute_knn(data, query, k, exclude_self):
    """The first k of every data row by (distance, index), from NumPy."""
    d = np.sqrt(((query[:, None, :].astype(np.float64) - data[None, :, :]) ** 2).sum(axis=2)).astype(data.dtype)
    if exclude_self:
        d[np.arange(len(query)), np.arange(len(query))] = np.nan  # sorts last; cut below
    order = np.lexsort((np.broadcast_to(np.arange(len(data)), d.shape), np.isnan(d), d), axis=1)[:, :k]
    return order, np.take_along_axis(d, order, axis=1)


# Rows drawn from a few distinct points: each answer holds k of thousands of
# exact duplicates, the smaller indices first. k = 40 takes the heap form
# of the list; the f32 copy and a NaN row check the order's edges.
@pytest.mark.parametrize("kind", ["linear_scan", *KINDS])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("k, exclude_self", [(1, True), (3, False), (10, True), (40, True)])
def test_duplicate_heavy_knn_takes_the_smallest_indices(kind, dtype, k, exclude_self):
    rng = np.random.default_rng(11)
    data = rng.integers(0, 3, size=(600, 2)).astype(dtype)
    data[300] = np.nan
    index = build(kind, dtype, data)
    got_i, got_d = index.knn(data, data, "euclidean", k, exclude_self)
    want_i, want_d = brute_knn(data, data, k, exclude_self)
    rows = np.arange(len(data)) != 300  # the NaN row's own list is all NaN: its order is the index order
    np.testing.assert_array_equal(got_i[rows], want_i[rows])
    np.testing.assert_array_equal(got_d[rows], want_d[rows])


SLOW_BEFORE = """
import numpy as np
from revuvu import _vesk
n = 60000
for block, kinds in ((n, ("linear_scan", "kd_tree", "vp_tree", "cover_tree")), (n // 3, ("kd_tree", "vp_tree", "cover_tree"))):
    data = np.repeat(np.arange(n // block, dtype=float), block)[:, None] * np.ones((1, 2))
    for kind in kinds:
        index = getattr(_vesk, f"build_{kind}_f64")(data)
        i, d = index.knn(data, data, "euclidean", 3, True)
        first = np.arange(n) // block * block  # the smallest index of each row's value
        assert (d == 0).all() and (i[:, 0] - first <= 1).all() and (i[:, 0] >= first).all()
print("ok")
"""


def test_duplicate_heavy_knn_is_not_quadratic_in_the_ties():
    # All-points kNN over 60,000 duplicates took minutes when every query
    # gathered its ties; it now takes well under a second per index. The
    # bound is a generous timeout, not a measurement. (The linear scan only
    # sees the all-equal data: a query that meets its value late scans
    # everything before it, as on any data.)
    done = subprocess.run([sys.executable, "-c", SLOW_BEFORE], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"


# Cosine distances of parallel rows round to 0 or to -2^-52 (-2^-23), below
# the 0 at which the duplicate shortcut used to close a query: the k
# nearest must still be the first k of the full order.
PARALLEL_ROWS = np.array(
    [[25, 15], [4, 3], [12, 9], [40, 24], [25, 15], [8, 6], [25, 15], [4, 3], [12, 9], [8, 6], [5, 7], [4, 7], [1, 1]],
    dtype=float,
)
GRID = np.array([[x, y] for x in range(4) for y in range(4)], dtype=float)


@pytest.mark.parametrize("kind", ["linear_scan", "vp_tree", "cover_tree"])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize(
    "data, query",
    [(PARALLEL_ROWS, [35.0, 21.0]), (np.concatenate([GRID, GRID[:3]]), [9.0, 9.0])],
    ids=["parallel", "grid"],
)
def test_cosine_knn_is_a_prefix_of_the_full_order(kind, dtype, data, query):
    if kind == "vp_tree" and data is not PARALLEL_ROWS:
        pytest.skip("the grid's zero rows break the triangle inequality the vantage-point tree prunes by")
    data = data.astype(dtype)
    query = np.array([query], dtype=dtype)
    index = getattr(_vesk, f"build_{kind}_{SUFFIX[dtype]}")(data, "cosine")
    n = len(data)
    full_i, full_d = index.knn(data, query, "cosine", n, False)
    for k in range(1, n):
        got_i, got_d = index.knn(data, query, "cosine", k, False)
        np.testing.assert_array_equal(got_i[0], full_i[0, :k], err_msg=f"k={k}")
        np.testing.assert_array_equal(got_d[0], full_d[0, :k], err_msg=f"k={k}")


# Rows spread from 1e-300 to 1e52 along one axis of 16: the cover tree has a
# level for every factor of its expansion constant between them, thousands
# deep. Building it once took a stack frame per level and crashed the
# process; a fresh interpreter shows a crash as a signal, not a failure.
DEEP_COVER_TREE = """
import numpy as np
from revuvu import _vesk, _vesk_testing
for suffix, low, high in (("f64", 1e-300, 1e52), ("f32", 1e-37, 1e18)):
    data = np.zeros((8000, 16), dtype=np.float64 if suffix == "f64" else np.float32)
    data[:, 0] = np.geomspace(low, high, 8000)
    index = getattr(_vesk, f"build_cover_tree_{suffix}")(data, "euclidean")
    reference = getattr(_vesk, f"build_linear_scan_{suffix}")(data, "euclidean")
    query = data[::97]
    got, want = index.knn(data, query, "euclidean", 3, True), reference.knn(data, query, "euclidean", 3, True)
    assert (got[0] == want[0]).all() and (got[1] == want[1]).all()
    got = index.radius_search(data, query, "euclidean", float(high) * 1e-3, True)
    want = reference.radius_search(data, query, "euclidean", float(high) * 1e-3, True)
    assert all(sorted(g.tolist()) == sorted(w.tolist()) for g, w in zip(got[0], want[0]))
    # DBSCAN reads the rows copied in tree order and turns far leaves away
    # on their squared sums, which underflow and overflow here (every
    # fourth row, to keep it short).
    sub = data[::4]
    trees = [getattr(_vesk, f"build_{kind}_tree_{suffix}")(sub, "euclidean") for kind in ("cover", "kd")]
    for eps in (float(low) ** 0.5, 1e-3, float(high) ** 0.5):
        got, want = (getattr(_vesk, f"dbscan_{suffix}")(sub, eps, 3, "euclidean", index=t) for t in trees)
        assert (got == want).all() and 0 < (got == -1).sum() < len(sub)
    # The priority searcher, filtered and not, yields every point by
    # distance (ties, squares that underflow to 0, by index).
    for skip in (None, np.arange(0, 8000, 2)):
        points, dists = _vesk_testing.priority_walk(data, "cover", "euclidean", 4000, skip=skip,
                                                    f32=suffix == "f32")[:2]
        assert (np.sort(points) == np.arange(0 if skip is None else 1, 8000, 1 if skip is None else 2)).all()
        assert (points == points[np.lexsort((points, dists))]).all()
print("ok")
"""


def test_a_deep_cover_tree_builds_and_searches():
    done = subprocess.run([sys.executable, "-c", DEEP_COVER_TREE], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"
