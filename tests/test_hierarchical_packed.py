"""The dense row loops compute their distances eight pairs at a time over
packed rows: every value must be the metric's own, bit for bit, whatever
the dimension (the eight-lane sums with and without a tail, the wide
registers from 32 coordinates), element type, ties, infinities or NaN."""

import numpy as np
import pytest

from revuvu import _vesk, _vesk_testing as t

METRICS = ["euclidean", "sqeuclidean", "manhattan"]


def metric_pdist(x, metric):
    """SciPy-order condensed distances, each from the metric itself."""
    n = len(x)
    return np.array([t.distance_compute(metric, x[i], x[j]) for i in range(n) for j in range(i + 1, n)],
                    dtype=x.dtype)


def data(n, d, dtype, kind, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=(n, d))
    if kind == "ties":
        x = np.round(x)
    elif kind == "special":
        x[3, 0] = np.inf
        x[5, -1] = -np.inf
        x[7, d // 2] = np.nan
        x[9] = x[10]
    return x.astype(dtype)


def history(h):
    return np.asarray(h.to_scipy_linkage()).tobytes() + np.asarray(h.distance()).tobytes()


@pytest.mark.parametrize("dtype, suffix", [(np.float64, "f64"), (np.float32, "f32")])
@pytest.mark.parametrize("d", [1, 3, 8, 13, 40])
@pytest.mark.parametrize("kind", ["normal", "ties", "special"])
def test_slink_on_rows_matches_slink_on_the_metrics_distances(dtype, suffix, d, kind):
    x = data(70, d, dtype, kind)
    for metric in METRICS:
        rows = getattr(_vesk, f"slink_{suffix}")(x, metric)
        given = getattr(_vesk, f"slink_{suffix}")(metric_pdist(x, metric), "precomputed")
        assert history(rows) == history(given), metric


def test_slink_packed_values_do_not_depend_on_the_register_width():
    x = data(90, 40, np.float64, "normal")
    wide = history(_vesk.slink_f64(x, "euclidean"))
    previous = t.use_wide_lanes(False)
    try:
        narrow = history(_vesk.slink_f64(x, "euclidean"))
    finally:
        t.use_wide_lanes(previous)
    assert wide == narrow


@pytest.mark.parametrize("dtype, suffix", [(np.float64, "f64"), (np.float32, "f32")])
@pytest.mark.parametrize("d", [2, 9, 33])
@pytest.mark.parametrize("kind", ["normal", "ties"])
def test_prim_core_distances_are_the_kth_smallest_metric_distance(dtype, suffix, d, kind):
    from scipy.spatial.distance import squareform

    x = data(60, d, dtype, kind, seed=d)
    for metric in METRICS:
        square = squareform(metric_pdist(x, metric))
        for min_points in (1, 4, 60):
            expected = np.sort(square, axis=1)[:, min_points - 1]
            for builder in ("hdbscan_prim", "slink_hdbscan"):
                h = getattr(_vesk, f"{builder}_{suffix}")(x, min_points, metric)
                assert np.asarray(h.core_distances()).tobytes() == expected.astype(dtype).tobytes(), (builder, metric)


def test_prim_and_slink_hdbscan_merge_at_the_same_heights():
    # Both build a minimum spanning tree of the mutual reachability graph,
    # Prim over packed rows and SLINK over rows of distances: the rows may
    # differ where mutual reachability distances tie, the heights may not.
    for seed, metric in [(3, "euclidean"), (4, "manhattan"), (5, "sqeuclidean")]:
        x = data(300, 5, np.float64, "normal", seed=seed)
        prim = np.asarray(_vesk.hdbscan_prim_f64(x, 3, metric).to_scipy_linkage())
        slink = np.asarray(_vesk.slink_hdbscan_f64(x, 3, metric).to_scipy_linkage())
        assert np.array_equal(np.sort(prim[:, 2]), np.sort(slink[:, 2]))
