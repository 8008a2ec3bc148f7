"""The all-rows neighbour passes (kNN lists of the outlier detectors and of
the all-points pass, the eps-neighbourhoods of DBSCAN, parallel DBSCAN and
OPTICS) against naive per-row references, on integer grids full of
duplicates and exact distance ties, for every index kind and both dtypes.

Integer coordinates make every distance exact in NumPy too (sums of small
integers, one correctly rounded square root), so the brute-force lists in
neighbour order (distance, then the smaller index) are bit-identical."""

import json

import numpy as np
import pytest

from revuvu import _vesk, _vesk_testing as vt

from test_interruptible import outputs_per_pool_size

DTYPES = (np.float32, np.float64)
# (builder of _vesk, its arguments, the testing hooks' kind)
KINDS = {
    "kd": ("build_kd_tree", {}, "kd"),
    "vp": ("build_vp_tree", {"seed": 3}, "vp"),
    "cover": ("build_cover_tree", {"seed": 3}, "cover"),
    "vp_lists": ("build_vp_tree", {"seed": 3, "precompute": 6}, "vp"),
    "kd_lists": ("build_kd_tree", {"precompute": 6}, "kd"),
    "lists": ("build_linear_scan", {"precompute": 6}, "linear"),
}
METRICS = ("euclidean", "manhattan", "sqeuclidean")


def grid(n, d, side, seed, dtype):
    """Points on a small integer grid: many duplicates and equal distances."""
    return np.random.default_rng(seed).integers(0, side, size=(n, d)).astype(dtype)


def suffix(X):
    return "_f32" if X.dtype == np.float32 else "_f64"


def build(kind, X, metric):
    name, kwargs, _ = KINDS[kind]
    return getattr(_vesk, name + suffix(X))(X, metric, **kwargs)


def brute_distances(X, metric):
    diff = X[:, None, :].astype(np.float64) - X[None, :, :].astype(np.float64)
    if metric == "manhattan":
        D = np.abs(diff).sum(axis=2)
    else:
        D = (diff * diff).sum(axis=2)
        if metric == "euclidean":
            D = np.sqrt(D)
    return D.astype(X.dtype)


def brute_knn(D, i, k):
    """Row i's list as search_knn gives it: neighbour order, every point tied
    with the k-th distance included."""
    order = np.lexsort((np.arange(len(D)), D[i]))
    kth = D[i][order[k - 1]]
    return [(int(j), D[i][j]) for j in order if D[i][j] <= kth]


CASES = [(kind, metric, dtype) for kind in KINDS for metric in METRICS for dtype in DTYPES]


@pytest.mark.parametrize("kind,metric,dtype", CASES)
def test_all_points_knn_equals_per_row_search(kind, metric, dtype):
    X = grid(300, 3, 5, 1, dtype)
    D = brute_distances(X, metric)
    _, kwargs, hook_kind = KINDS[kind]
    pre = kwargs.get("precompute")
    f32 = dtype == np.float32
    # The metric trees under a non-metric prune by bounds that do not hold.
    exact = metric != "sqeuclidean" or hook_kind in ("kd", "linear")
    for k in (1, 4, 9):  # below, at and above the stored lists' k
        per_row = vt.dispatch_rows(X, hook_kind, metric, "knn", k, precompute=pre, f32=f32)
        passed = vt.all_points_pass(X, hook_kind, metric, "knn", k, True, precompute=pre, f32=f32)
        without_self = vt.all_points_pass(X, hook_kind, metric, "knn", k + 1, False, k_keep=k, precompute=pre, f32=f32)
        per_row_plus = vt.dispatch_rows(X, hook_kind, metric, "knn", k + 1, precompute=pre, f32=f32)
        for i in range(len(X)):
            assert np.array_equal(per_row[i][0], passed[i][0]) and np.array_equal(per_row[i][1], passed[i][1])
            keep = per_row_plus[i][0] != i
            assert np.array_equal(per_row_plus[i][0][keep][:k], without_self[i][0])
            assert np.array_equal(per_row_plus[i][1][keep][:k], without_self[i][1])
            if exact:
                expected = brute_knn(D, i, k)
                assert passed[i][0].tolist() == [j for j, _ in expected]
                assert np.array_equal(passed[i][1], np.array([d for _, d in expected], dtype=dtype))


@pytest.mark.parametrize("kind,metric,dtype", [c for c in CASES if c[1] != "sqeuclidean"])
def test_outlier_scores_equal_brute_force(kind, metric, dtype):
    X = grid(400, 2, 7, 2, dtype)
    D = brute_distances(X, metric)
    n = len(X)
    index = build(kind, X, metric)
    for k in (1, 5, 12):
        others = [np.sort(np.delete(D[i], i)) for i in range(n)]
        kdist = np.array([o[k - 1] for o in others], dtype=dtype)
        ours = getattr(_vesk, "k_nearest_neighbors_outlier" + suffix(X))(X, k, metric, index=index)[0]
        assert np.array_equal(ours, kdist)
        # weighted kNN sums the first k distances of the list with the point
        # itself removed by number (its duplicates stay).
        weighted = getattr(_vesk, "weighted_knn" + suffix(X))(X, k, metric, index=index)[0]
        assert np.allclose(weighted, [o[:k].astype(np.float64).sum() for o in others], rtol=1e-6)


def reference_dbscan(D, eps, min_points):
    """run_dbscan with brute-force neighbourhoods (labels do not depend on
    the order of a neighbourhood)."""
    n = len(D)
    near = [np.flatnonzero(D[i] <= eps) for i in range(n)]
    labels = np.full(n, -2)
    cluster = 0
    for c in range(n):
        if labels[c] != -2:
            continue
        if len(near[c]) < min_points:
            labels[c] = -1
            continue
        labels[c] = cluster
        pending = []
        for e in [c]:
            for q in near[e]:
                if labels[q] == -2:
                    pending.append(q)
                if labels[q] < 0:
                    labels[q] = cluster
        while pending:
            e = pending.pop()
            if len(near[e]) >= min_points:
                for q in near[e]:
                    if labels[q] == -2:
                        pending.append(q)
                    if labels[q] < 0:
                        labels[q] = cluster
        cluster += 1
    return labels


def reference_optics(D, eps, min_points):
    """run_optics with brute-force neighbourhoods: ordering, reachability,
    core distances and predecessors (none depends on neighbourhood order)."""
    n = len(D)
    processed = np.zeros(n, bool)
    reach = np.full(n, np.inf)
    core = np.full(n, np.nan)
    pred = np.full(n, -1)
    ordering = []
    import heapq
    for i in range(n):
        if processed[i]:
            continue
        seeds = []
        p = i
        while True:
            near = np.flatnonzero(D[p] <= eps)
            processed[p] = True
            ordering.append(p)
            if len(near) >= min_points:
                core[p] = np.sort(D[p][near])[min_points - 1]
                for q in near:
                    if q == p or processed[q]:
                        continue
                    r = max(core[p], D[p][q])
                    if r < reach[q]:
                        reach[q], pred[q] = r, p
                        heapq.heappush(seeds, (r, q))
            p = None
            while seeds:
                r, q = heapq.heappop(seeds)
                if not processed[q] and not r > reach[q]:
                    p = q
                    break
            if p is None:
                break
    return np.array(ordering), reach.astype(D.dtype), core.astype(D.dtype), pred


DENSITY_KINDS = ("kd", "vp", "cover")


@pytest.mark.parametrize("kind", DENSITY_KINDS)
@pytest.mark.parametrize("metric", ("euclidean", "manhattan"))
@pytest.mark.parametrize("dtype", DTYPES)
# Eight coordinates: the searches' own eight-lane sums.
@pytest.mark.parametrize("d, side, cases", [(2, 12, ((1.0, 4), (2.0, 9), (0.0, 2))),
                                            (8, 3, ((2.0, 4), (3.0, 40), (0.0, 2)))])
def test_density_passes_equal_brute_force(kind, metric, dtype, d, side, cases):
    X = grid(500, d, side, 4, dtype)
    D = brute_distances(X, metric)
    index = build(kind, X, metric)
    for eps, min_points in cases:
        expected = reference_dbscan(D, eps, min_points)
        assert np.array_equal(getattr(_vesk, "dbscan" + suffix(X))(X, eps, min_points, metric, index=index), expected)
        # Parallel DBSCAN numbers clusters by their lowest core point and
        # gives a border point the cluster of its nearest core point: the
        # same partition of the core points.
        par = getattr(_vesk, "parallel_dbscan" + suffix(X))(X, eps, min_points, metric, index=index)
        core = np.array([np.count_nonzero(D[i] <= eps) >= min_points for i in range(len(X))])
        pairs = {(a, b) for a, b in zip(par[core], expected[core])}
        assert len(pairs) == len({a for a, _ in pairs}) == len({b for _, b in pairs})
        for i in np.flatnonzero(~core):
            near_core = [j for j in np.flatnonzero(D[i] <= eps) if core[j]]
            if not near_core:
                assert par[i] == -1
            else:
                nearest = min(D[i][j] for j in near_core)
                assert par[i] in {par[j] for j in near_core if D[i][j] == nearest}
        result = getattr(_vesk, "optics" + suffix(X))(X, 3 * eps, min_points, metric, index=index)
        ordering, reach, core_distance, pred = reference_optics(D, 3 * eps, min_points)
        assert np.array_equal(result.ordering(), ordering)
        assert np.array_equal(result.reachability(), reach)
        assert np.array_equal(result.core_distance(), core_distance, equal_nan=True)
        assert np.array_equal(result.predecessor(), pred)


def test_passes_are_identical_for_every_pool_size():
    script = """
import json
import numpy as np
from revuvu import _vesk as v
X = np.random.default_rng(5).integers(0, 6, size=(3000, 3)).astype(float)
out = {}
for kind, b in (("kd", v.build_kd_tree_f64), ("vp", v.build_vp_tree_f64), ("cover", v.build_cover_tree_f64)):
    for metric in ("euclidean", "sqeuclidean"):
        index = b(X, metric)
        out[kind + metric] = [
            v.local_outlier_factor_f64(X, 7, metric, index=index)[0].tolist(),
            v.k_nearest_neighbors_outlier_f64(X, 7, metric, index=index)[0].tolist(),
            v.dbscan_f64(X, 1.0, 8, metric, index=index).tolist(),
            v.parallel_dbscan_f64(X, 1.0, 8, metric, index=index).tolist(),
            v.optics_f64(X, 2.0, 8, metric, index=index).predecessor().tolist(),
        ]
print(json.dumps(out))
"""
    one, four = outputs_per_pool_size(script, (1, 4))
    assert json.loads(one) == json.loads(four)
