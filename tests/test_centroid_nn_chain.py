"""The geometric and the incremental NN-chain: SciPy's ward and average,
a greedy reference for minimum_sum_squares, the small worked examples,
the incremental chain equal to the geometric one for average and ward at
every scale, valid histories for every linkage, one history for every
pool size, and Ctrl-C."""

import os
import subprocess
import sys

import numpy as np
import pytest
from scipy.cluster.hierarchy import linkage
from scipy.spatial.distance import pdist

from revuvu import _vesk
from test_hierarchical_interrupt import interrupted_after

LINKAGES = ["average", "centroid", "ward", "minimum_sum_squares", "minimum_variance", "minimum_variance_increase"]


def canonical(z):
    z = z.copy()
    z[:, :2] = np.sort(z[:, :2], axis=1)  # a reordered row may hold the larger id first
    return z


def geometric(x, linkage_name):
    return canonical(getattr(_vesk, f"geometric_nn_chain_{suffix(x)}")(x, linkage_name).to_scipy_linkage())


def incremental(x, linkage_name, kind):
    index = getattr(_vesk, f"build_{kind}_tree_{suffix(x)}")(x, "euclidean")
    return canonical(getattr(_vesk, f"incremental_nn_chain_{suffix(x)}")(x, linkage_name, index).to_scipy_linkage())


def suffix(x):
    return "f32" if x.dtype == np.float32 else "f64"


def assert_same_hierarchy(z, ref, rtol=1e-9):
    np.testing.assert_array_equal(z[:, [0, 1, 3]], ref[:, [0, 1, 3]])
    np.testing.assert_allclose(z[:, 2], ref[:, 2], rtol=rtol)


def greedy_minimum_sum_squares(x):
    """Merges the pair of clusters whose union has the least sum of squares
    (a reducible criterion, so the NN-chain gives the same merges)."""
    clusters = {i: [i] for i in range(len(x))}
    sse = lambda m: ((x[m] - x[m].mean(axis=0)) ** 2).sum()
    rows, next_id = [], len(x)
    while len(clusters) > 1:
        a, b = min(((a, b) for a in clusters for b in clusters if a < b),
                   key=lambda p: sse(clusters[p[0]] + clusters[p[1]]))
        merged = clusters.pop(a) + clusters.pop(b)
        rows.append([a, b, np.sqrt(2 * sse(merged)), len(merged)])
        clusters[next_id] = merged
        next_id += 1
    return np.array(rows)


@pytest.fixture(scope="module")
def points():
    return np.random.default_rng(5).random((60, 4))


@pytest.mark.parametrize("dtype, rtol", [(np.float64, 1e-9), (np.float32, 1e-4)])
def test_geometric_ward_and_average_equal_scipy(points, dtype, rtol):
    x = points.astype(dtype)
    assert_same_hierarchy(geometric(x, "ward"), linkage(points, "ward"), rtol)
    assert_same_hierarchy(geometric(x, "average"), linkage(pdist(points, "sqeuclidean"), "average"), rtol)


def test_geometric_minimum_sum_squares_equals_greedy(points):
    assert_same_hierarchy(geometric(points[:25], "mnssq"), greedy_minimum_sum_squares(points[:25]))


def rows(h):
    return [tuple(h.row(i)[:4]) for i in range(len(h))]


@pytest.mark.parametrize("x, name, expected", [
    ([0, 1, 3], "centroid", [(0, 1, 1.0, 2), (2, 3, 2.5, 3)]),
    ([0, 1, 3], "ward", [(0, 1, 1.0, 2), (2, 3, np.sqrt(2 * (2 / 3) * 6.25), 3)]),
    ([0, 1, 10], "ward", [(0, 1, 1.0, 2), (2, 3, np.sqrt(2 * (2 / 3) * 90.25), 3)]),
    ([0, 1, 10], "average", [(0, 1, 1.0, 2), (2, 3, 90.5, 3)]),
    # squared units: (1, 2) at 0.35^2 first, then the mean squared distance to 0
    ([0, 0.45, 0.8], "average", [(1, 2, 0.1225, 2), (0, 3, (0.2025 + 0.64) / 2, 3)]),
    ([2, 2, 2], "ward", [(0, 1, 0.0, 2), (2, 3, 0.0, 3)]),
])
@pytest.mark.parametrize("form", ["geometric", "vp", "cover"])
@pytest.mark.parametrize("scale", [1e-3, 1.0])
def test_small_examples(x, name, expected, form, scale):
    x = np.array(x, float)[:, None] * scale
    if form == "geometric":
        h = _vesk.geometric_nn_chain_f64(x, name)
    else:
        h = _vesk.incremental_nn_chain_f64(x, name, getattr(_vesk, f"build_{form}_tree_f64")(x, "euclidean"))
    got = rows(h)
    power = 2 if name == "average" else 1
    assert [(min(r[:2]), max(r[:2]), r[3]) for r in got] == [(e[0], e[1], e[3]) for e in expected]
    np.testing.assert_allclose([r[2] for r in got], [e[2] * scale**power for e in expected], rtol=1e-9, atol=1e-300)


def blobs(n, seed):
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-10, 10, (5, 3))
    return centres[rng.integers(0, 5, n)] + rng.normal(size=(n, 3))


@pytest.mark.parametrize("name", ["average", "ward"])
@pytest.mark.parametrize("kind", ["vp", "cover"])
@pytest.mark.parametrize("scale", [1e-3, 1.0, 1e3])
@pytest.mark.parametrize("data", ["uniform", "blobs"])
def test_incremental_equals_geometric(name, kind, scale, data):
    x = (np.random.default_rng(9).random((150, 3)) if data == "uniform" else blobs(150, 4)) * scale
    assert_same_hierarchy(incremental(x, name, kind), geometric(x, name))


def assert_valid_history(z, n):
    assert z.shape == (n - 1, 4)
    seen = set()
    for r, (a, b, _, size) in enumerate(z):
        a, b = int(a), int(b)
        assert a != b and a not in seen and b not in seen and max(a, b) < n + r  # live clusters, made earlier
        seen |= {a, b}
        assert size == sum(1 if c < n else z[c - n, 3] for c in (a, b))


@pytest.mark.parametrize("name", LINKAGES)
@pytest.mark.parametrize("form", ["geometric", "vp", "cover"])
def test_every_linkage_gives_a_valid_history(name, form):
    x = np.vstack([blobs(70, 6), blobs(3, 6)[:1].repeat(3, axis=0)])  # with duplicates
    z = geometric(x, name) if form == "geometric" else incremental(x, name, form)
    assert_valid_history(z, len(x))
    if name in ("average", "ward", "minimum_sum_squares"):  # reducible: heights never fall
        assert np.all(np.diff(z[:, 2]) >= 0)


def test_nan_rows_still_give_n_minus_one_merges():
    x = np.random.default_rng(1).random((12, 2))
    x[3] = np.nan
    assert_valid_history(geometric(x, "ward"), 12)


def test_empty_data_panics_and_one_point_gives_no_rows():
    with pytest.raises(RuntimeError, match="^worker thread panicked$"):
        _vesk.geometric_nn_chain_f64(np.zeros((0, 2)), "ward")
    assert len(_vesk.geometric_nn_chain_f32(np.zeros((1, 2), np.float32), "ward")) == 0
    one = np.zeros((1, 2))
    assert len(_vesk.incremental_nn_chain_f64(one, "ward", _vesk.build_cover_tree_f64(one))) == 0


@pytest.mark.parametrize("call", [
    lambda x: _vesk.geometric_nn_chain_f32(x, "ward"),
    lambda x: _vesk.incremental_nn_chain_f32(x, "average", _vesk.build_cover_tree_f32(x)),
])
def test_ctrl_c_stops_the_call_promptly(call):
    x = np.random.default_rng(0).random((120_000, 8)).astype(np.float32)
    assert interrupted_after(0.3, lambda: call(x)) < 1.0
    assert len(call(x[:30])) == 29


def test_geometric_history_is_the_same_for_every_pool_size():
    # above 4,096 active slots the nearest-slot scan runs in blocks on the pool
    script = ("import hashlib, numpy as np; from revuvu import _vesk; "
              "x = np.random.default_rng(2).random((6000, 3)); "
              "print(hashlib.sha256(_vesk.geometric_nn_chain_f64(x, 'ward').to_scipy_linkage().tobytes()).hexdigest())")
    digests = {subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True, cwd="/",
                              env=dict(os.environ, SARNU_NUM_THREADS=threads)).stdout for threads in ("1", "5")}
    assert len(digests) == 1
