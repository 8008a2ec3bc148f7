"""HDBSCAN on rows with a NaN or an infinite coordinate: such a row has no
neighbour at a number, so every builder gives it core distance +inf, joins
it at +inf and leaves it in noise, while the other rows keep the core
distances, merge heights and labels they have without it (scikit-learn's
HDBSCAN marks such rows as missing or infinite and agrees on the rest)."""
import numpy as np
import pytest

from revuvu import _vesk
from test_hdbscan import DENSE, build, renumbered, rows, tree
from test_interruptible import outputs_per_pool_size

# Every builder once, the search-based ones over both trees; vp lists
# shorter than min_points make the core distances search past them.
RUNS = [(b, None, "vp", None) for b in DENSE] + [
    (b, s, kind, pre)
    for b, s in [("boruvka_searchers", None), ("heap_of_searchers", None), ("restarting_search", None),
                 ("buffered_search", 2), ("lazy_buffered_search", 0), ("lazy_buffered_search", 3)]
    for kind, pre in [("vp", None), ("cover", None), ("vp", 3)]
]
MIN_POINTS, MIN_CLUSTER_SIZE = 5, 10

NAN, INF = np.nan, np.inf
# Rows 0 and 5 of the fixture become these (None keeps the row).
DAMAGE = {
    "nan coordinate": ([NAN, 1.0], None),
    "all nan": ([NAN, NAN], None),
    "inf coordinate": ([INF, 1.0], None),
    "nan and -inf": ([1.0, NAN], [-INF, 2.0]),
    "two nan rows": ([NAN, 0.0], [NAN, 0.0]),
}


@pytest.fixture(scope="module")
def blobs():
    # three clusters without tied distances
    rng = np.random.default_rng(12)
    centres = np.array([[0, 0], [8, 1], [2, 9]])
    return np.vstack([c + rng.normal(scale=0.8, size=(50, 2)) for c in centres])[rng.permutation(150)]


def damaged(x, name):
    x = x.copy()
    bad = [r for r, row in zip((0, 5), DAMAGE[name]) if row is not None]
    for r, row in zip((0, 5), DAMAGE[name]):
        if row is not None:
            x[r] = row
    return x, np.array(bad)


def flat_labels(h, n):
    labels = np.full(n, -1)
    for k, node in enumerate(h.extract_hdbscan(MIN_CLUSTER_SIZE, False)["hierarchy"]["nodes"][1:]):
        labels[node["members"]] = k
    return labels


def glosh(h):
    return h.extract_hdbscan(MIN_CLUSTER_SIZE, False)["glosh"]


@pytest.mark.parametrize("builder, slack, kind, precompute", RUNS)
@pytest.mark.parametrize("name", list(DAMAGE))
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_damaged_rows_are_noise_and_leave_the_rest_alone(blobs, builder, slack, kind, precompute, name, dtype):
    x, bad = damaged(blobs.astype(dtype), name)
    good = np.setdiff1d(np.arange(len(x)), bad)
    h = build(builder, slack, x, MIN_POINTS, kind=kind, precompute=precompute)
    clean = build(builder, slack, x[good], MIN_POINTS, kind=kind, precompute=precompute)
    core = h.core_distances()
    assert np.isposinf(core[bad]).all()
    np.testing.assert_array_equal(core[good], clean.core_distances())
    # the damaged rows join last, at +inf, above the clean hierarchy's heights
    z = h.to_scipy_linkage()
    assert len(z) == len(x) - 1
    assert np.isposinf(z[-len(bad):, 2]).all()
    np.testing.assert_array_equal(z[:-len(bad), 2], clean.to_scipy_linkage()[:, 2])
    labels = flat_labels(h, len(x))
    assert (labels[bad] == -1).all()
    assert renumbered(labels[good]) == renumbered(flat_labels(clean, len(good)))
    assert len(set(labels[good])) == 3
    # at core distance +inf a row is as far an outlier as any can be
    scores = glosh(h)
    assert (scores[bad] == 1).all() and (scores[good] < 1).all()


@pytest.mark.parametrize("name", list(DAMAGE))
def test_labels_equal_sklearn(blobs, name):
    from sklearn.cluster import HDBSCAN
    x, bad = damaged(blobs, name)
    expected = HDBSCAN(min_cluster_size=MIN_CLUSTER_SIZE, min_samples=MIN_POINTS).fit(x).labels_
    assert (expected[bad] < -1).all()  # scikit-learn's marks for missing and infinite rows
    expected = np.maximum(expected, -1)
    for builder, slack, kind, precompute in [RUNS[0], RUNS[1], RUNS[3], RUNS[-1]]:
        got = flat_labels(build(builder, slack, x, MIN_POINTS, kind=kind, precompute=precompute), len(x))
        assert renumbered(got) == renumbered(expected)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_core_distances_agree_across_builders(blobs, dtype):
    x, bad = damaged(blobs.astype(dtype), "nan and -inf")
    cores = [build(b, s, x, MIN_POINTS, kind=k, precompute=p).core_distances() for b, s, k, p in RUNS]
    for core in cores:
        assert np.isposinf(core[bad]).all()
        np.testing.assert_allclose(core, cores[0], rtol=1e-6 if dtype == np.float32 else 1e-13)


# A NaN row once sat at every point's own core distance and so linked the
# two pairs at height 1; now the pairs meet at 9 and the bad row at +inf.
@pytest.mark.parametrize("builder, slack, kind, precompute", RUNS)
@pytest.mark.parametrize("bad", [NAN, INF])
def test_two_pairs_and_a_bad_point(builder, slack, kind, precompute, bad):
    x = np.array([0, 1, 10, 11, bad])[:, None]
    h = build(builder, slack, x, 2, kind=kind, precompute=precompute)
    assert h.core_distances().tolist() == [1, 1, 1, 1, INF]
    assert rows(h) == [(0, 1, 1, 2), (2, 3, 1, 2), (5, 6, 9, 4), (4, 7, INF, 5)]


@pytest.mark.parametrize("builder, slack, kind, precompute", RUNS[:4])
@pytest.mark.parametrize("points, min_points", [
    ([NAN], 1),
    ([NAN, NAN, NAN], 1),
    ([0, NAN, 3], 2),  # the finite points have a neighbour each
    ([0, NAN, 3], 3),  # but not two: +inf for every point
])
def test_small_nan_inputs(builder, slack, kind, precompute, points, min_points):
    x = np.array(points, float)[:, None]
    h = build(builder, slack, x, min_points, kind=kind, precompute=precompute)
    expected = [3.0 if p == p and min_points == 2 else INF for p in points]
    assert h.core_distances().tolist() == expected
    got = rows(h)
    assert len(got) == len(points) - 1
    assert all(r[2] == INF for r in got if 1 in r[:2])


POOL_SCRIPT = """
import numpy as np
from revuvu import _vesk
rng = np.random.default_rng(3)
x = rng.normal(size=(1500, 16)) + rng.integers(0, 4, size=(1500, 1)) * 4
x[[0, 7, 900]] = np.nan
x[11, 3] = np.inf
index = _vesk.build_vp_tree_f64(x, "euclidean")
for h in (_vesk.hdbscan_prim_f64(x, 5, "euclidean"), _vesk.slink_hdbscan_f64(x, 5, "euclidean"),
          _vesk.boruvka_searchers_hdbscan_f64(x, 5, distance="euclidean", index=index)):
    print(h.to_scipy_linkage().tobytes().hex(), h.core_distances().tobytes().hex())
"""


def test_damaged_rows_give_the_same_result_for_every_pool_size():
    outputs = outputs_per_pool_size(POOL_SCRIPT, (1, 2, 8))
    assert len(outputs[0].splitlines()) == 3
    assert outputs[1] == outputs[0] and outputs[2] == outputs[0]
