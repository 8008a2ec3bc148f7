"""The neighbourhood detectors: kNN distances, ODIN, the LOF family and
LoOP, against scikit-learn and small NumPy references of their formulas on
tie-free data, and their edge cases."""

import math

import numpy as np
import pytest
from scipy.special import erf
from sklearn.neighbors import LocalOutlierFactor, NearestNeighbors

from revuvu import _vesk as v

INF = math.inf
K_FAMILIES = ["k_nearest_neighbors_outlier", "weighted_knn", "k_nearest_neighbors_distance_deviation",
              "outlier_detection_independence_neighbor", "local_outlier_factor", "simplified_lof",
              "connectivity_outlier_factor", "local_density_outlier_factor", "local_isolation_coefficient",
              "variance_of_volume"]


def run(family, data, *args, index=None):
    suffix = "_f32" if data.dtype == np.float32 else "_f64"
    build = v.build_vp_tree_f32 if data.dtype == np.float32 else v.build_vp_tree_f64
    return getattr(v, family + suffix)(data, *args, "euclidean", index=build(data) if index is None else index)


@pytest.fixture(scope="module")
def blob():
    rng = np.random.default_rng(7)
    return np.vstack([rng.normal(size=(150, 3)), rng.normal(scale=4, size=(10, 3))])


@pytest.fixture(scope="module")
def neighbours(blob):
    k = 8
    dist, ind = NearestNeighbors(n_neighbors=k, algorithm="kd_tree").fit(blob).kneighbors()
    return k, dist, ind


# --- oracles --------------------------------------------------------------------


def test_knn_and_weighted_knn_match_scikit_learn(blob, neighbours):
    k, dist, _ = neighbours
    index = v.build_kd_tree_f64(blob)
    np.testing.assert_allclose(run("k_nearest_neighbors_outlier", blob, k, index=index)[0], dist[:, -1], rtol=1e-12)
    np.testing.assert_allclose(run("weighted_knn", blob, k, index=index)[0], dist.sum(axis=1), rtol=1e-12)


def test_lof_matches_scikit_learn(blob):
    for k in (1, 5, 20):
        peer = LocalOutlierFactor(n_neighbors=k, algorithm="kd_tree").fit(blob)
        ours = run("local_outlier_factor", blob, k, index=v.build_kd_tree_f64(blob))[0]
        np.testing.assert_allclose(ours, -peer.negative_outlier_factor_, rtol=1e-8)


def test_flexible_lof_with_equal_sizes_is_lof(blob):
    for k in (1, 6):
        assert np.array_equal(run("flexible_lof", blob, k, k)[0], run("local_outlier_factor", blob, k)[0])


def flexible_reference(dist, ind, krefer, kreach):
    rd = dist[:, kreach - 1]
    reach = np.maximum(rd[ind[:, :kreach]], dist[:, :kreach])
    lrd = kreach / reach.sum(axis=1)
    return lrd[ind[:, :krefer]].mean(axis=1) / lrd


def test_flexible_lof_against_reference(blob):
    dist, ind = NearestNeighbors(n_neighbors=9, algorithm="kd_tree").fit(blob).kneighbors()
    for krefer, kreach in [(3, 9), (9, 2), (5, 5)]:
        np.testing.assert_allclose(run("flexible_lof", blob, krefer, kreach)[0],
                                   flexible_reference(dist, ind, krefer, kreach), rtol=1e-12)


def test_formula_references(blob, neighbours):
    k, dist, ind = neighbours
    n, d = blob.shape
    kd = dist[:, -1]
    # Simplified LOF.
    dens = k / dist.sum(axis=1)
    np.testing.assert_allclose(run("simplified_lof", blob, k)[0], dens[ind].mean(axis=1) / dens, rtol=1e-12)
    # kNN distance deviation.
    np.testing.assert_allclose(run("k_nearest_neighbors_distance_deviation", blob, k)[0], kd / kd[ind[:, -1]],
                               rtol=1e-14)
    # ODIN.
    np.testing.assert_allclose(run("outlier_detection_independence_neighbor", blob, k)[0],
                               np.bincount(ind.ravel(), minlength=n) / k, rtol=1e-15)
    # LIC.
    np.testing.assert_allclose(run("local_isolation_coefficient", blob, k)[0], kd + dist.mean(axis=1), rtol=1e-12)
    # LDOF.
    pair = np.array([np.mean([np.linalg.norm(blob[a] - blob[b]) for i, a in enumerate(row) for b in row[i + 1:]])
                     for row in ind])
    np.testing.assert_allclose(run("local_density_outlier_factor", blob, k)[0], dist.mean(axis=1) / pair,
                               rtol=1e-12)
    # Variance of volume.
    vol = (kd * math.exp(math.lgamma(d / 2 + 1)) ** (-1 / d) * math.sqrt(math.pi)) ** d
    rv = vol * n / vol.sum()
    groups = np.column_stack([rv, rv[ind]])
    np.testing.assert_allclose(run("variance_of_volume", blob, k)[0], groups.var(axis=1, ddof=1), rtol=1e-9)
    # LoOP with m = 2.5.
    pd = np.sqrt((dist ** 2).mean(axis=1))
    x = np.maximum(pd / pd[ind].mean(axis=1) - 1, 0)
    z = 2.5 * np.sqrt((x ** 2).mean())
    np.testing.assert_allclose(run("local_outlier_probabilities", blob, k, 2.5)[0], erf(x / (z * np.sqrt(2))),
                               rtol=1e-10, atol=1e-14)


def cof_reference(data, ind, k):
    def acd(p):
        members = [p, *ind[p]]
        dists = np.linalg.norm(data[members][:, None] - data[members][None], axis=2)
        in_chain, total = [0], 0.0
        to_chain = dists[0].copy()
        for step in range(k):
            rest = [i for i in range(len(members)) if i not in in_chain]
            best = min(rest, key=lambda i: to_chain[i])
            total += to_chain[best] * (k - step)
            in_chain.append(best)
            to_chain = np.minimum(to_chain, dists[best])
        return total / (k * (k + 1) / 2)

    a = np.array([acd(p) for p in range(len(data))])
    return a * (k + 1) / a[ind].sum(axis=1)


def test_cof_against_reference(blob, neighbours):
    k, _, ind = neighbours
    np.testing.assert_allclose(run("connectivity_outlier_factor", blob, k)[0], cof_reference(blob, ind, k),
                               rtol=1e-12)


def test_cof_on_a_half_line_is_the_distance_ordered_chain_times_k_plus_one_over_k():
    # Points on a half-line: chain and distance order agree.
    line = np.cumsum(np.random.default_rng(2).uniform(0.5, 2, size=30))[:, None]
    k = 4
    _, ind = NearestNeighbors(n_neighbors=k).fit(line).kneighbors()
    np.testing.assert_allclose(run("connectivity_outlier_factor", line, k)[0], cof_reference(line, ind, k),
                               rtol=1e-12)


# --- edge cases -------------------------------------------------------------------


FIVE = np.arange(15, dtype=np.float64).reshape(5, 3) ** 1.5
SHORT = {  # family: (score for one row, baseline on short paths, baseline on a full run)
    "local_outlier_factor": (1.0, 1.0, 0.0),
    "simplified_lof": (1.0, 0.0, 0.0),
    "connectivity_outlier_factor": (1.0, 1.0, 1.0),
    "local_density_outlier_factor": (1.0, 0.0, 0.0),
    "local_isolation_coefficient": (0.0, 0.0, 0.0),
    "variance_of_volume": (1.0, 0.0, 0.0),
}


@pytest.mark.parametrize("family", SHORT)
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_lof_family_short_paths(family, dtype):
    one, short_baseline, full_baseline = SHORT[family]
    data = FIVE.astype(dtype)
    plain = v.build_linear_scan_f32(data) if dtype == np.float32 else v.build_linear_scan_f64(data)
    for rows, k, expected in [(0, 3, []), (1, 3, [one])] + ([] if family == "local_outlier_factor"
                                                            else [(5, 0, [one] * 5)]):
        # The index is never searched here, so even a plain linear scan serves.
        scores, meta = run(family, data[:rows], k, index=plain)
        assert scores.dtype == dtype and scores.tolist() == expected
        assert (meta["minimum"], meta["maximum"]) == ((expected or [0.0])[0],) * 2
        assert meta["baseline"] == (1.0 if family in ("local_outlier_factor", "connectivity_outlier_factor")
                                    else short_baseline)
        assert (meta["ascending"], meta["theoretical_minimum"], meta["theoretical_maximum"]) == (False, 0.0, INF)
    assert run(family, data, 2)[1]["baseline"] == full_baseline


@pytest.mark.parametrize("family", K_FAMILIES + ["local_outlier_probabilities"])
def test_k_beyond_the_rows_acts_as_n_minus_one(family, blob):
    data = blob[:10]
    extra = (2.0,) if family == "local_outlier_probabilities" else ()
    assert np.array_equal(run(family, data, 1000, *extra)[0], run(family, data, 9, *extra)[0])


@pytest.mark.parametrize("family", ["k_nearest_neighbors_outlier", "weighted_knn",
                                    "outlier_detection_independence_neighbor", "local_outlier_factor",
                                    "local_outlier_probabilities"])
@pytest.mark.parametrize("rows", [0, 1, 5])
def test_k_zero_is_refused(family, rows):
    extra = (2.0,) if family == "local_outlier_probabilities" else ()
    with pytest.raises(RuntimeError, match="^worker thread panicked$"):
        run(family, FIVE[:rows], 0, *extra, index=v.build_vp_tree_f64(FIVE))


@pytest.mark.parametrize("family, rows, k, scores, extra", [
    ("k_nearest_neighbors_outlier", 1, 3, [0.0], {}),
    ("weighted_knn", 1, 3, [-0.0], {}),
    ("k_nearest_neighbors_distance_deviation", 1, 3, [1.0], {}),
    ("k_nearest_neighbors_distance_deviation", 5, 0, [1.0] * 5, {}),
    ("outlier_detection_independence_neighbor", 1, 3, [0.0], {"ascending": True}),
    ("outlier_detection_independence_neighbor", 2, 3, [1.0, 1.0], {"ascending": True}),
    ("local_outlier_probabilities", 1, 3, [0.0], {"theoretical_maximum": 1.0}),
    ("local_outlier_probabilities", 0, 3, [], {"theoretical_maximum": 1.0}),
    ("local_outlier_probabilities", 2, 3, [0.0, 0.0], {"theoretical_maximum": INF}),
    ("connectivity_outlier_factor", 2, 1, [2.0, 2.0], {"baseline": 1.0}),
    ("local_outlier_factor", 2, 1, [1.0, 1.0], {}),
])
def test_small_inputs(family, rows, k, scores, extra):
    args = (k, 2.0) if family == "local_outlier_probabilities" else (k,)
    got, meta = run(family, FIVE[:rows], *args, index=v.build_vp_tree_f64(FIVE[:rows]) if rows else
                    v.build_linear_scan_f64(FIVE))
    assert got.tolist() == scores
    assert [math.copysign(1, s) for s in got] == [math.copysign(1, s) for s in scores]
    for key, value in extra.items():
        assert meta[key] == value


def test_duplicates():
    data = np.array([[0.0, 0], [0, 0], [0, 0], [1, 0], [5, 5]])
    kd = run("k_nearest_neighbors_outlier", data, 2)[0]
    assert kd[:3].tolist() == [0.0, 0.0, 0.0]
    # A point with k' duplicates has an infinite density and scores 1; its
    # neighbour with a finite density scores +inf.
    lof = run("local_outlier_factor", data, 2)[0]
    assert lof[0] == 1.0 and lof[3] == INF
    assert run("local_isolation_coefficient", data, 2)[0][0] == 0.0
    # kNNDD: the k'-th neighbour has k-distance 0.
    assert run("k_nearest_neighbors_distance_deviation", data, 2)[0][3] == INF
    # ODIN: ties at the k'-th distance go to the smaller row numbers.
    assert run("outlier_detection_independence_neighbor", data, 2)[0].tolist() == [2.0, 1.5, 1.0, 0.5, 0.0]


def test_odin_multiplies_by_the_reciprocal():
    data = np.arange(50, dtype=np.float64)[:, None] ** 1.1
    assert np.all(run("outlier_detection_independence_neighbor", data, 49)[0] == 49 * (1 / 49))


@pytest.mark.parametrize("krefer, kreach", [(0, 0), (0, 3), (3, 0)])
def test_flexible_lof_sizes_without_reference_or_reach_give_ones(krefer, kreach):
    scores, meta = run("flexible_lof", FIVE, krefer, kreach)
    assert scores.tolist() == [1.0] * 5 and meta["label"] == "FlexibleLOF" and meta["baseline"] == 0.0


def test_flexible_lof_sizes_act_as_n_minus_one(blob):
    data = blob[:10]
    assert np.array_equal(run("flexible_lof", data, 50, 70)[0], run("flexible_lof", data, 9, 9)[0])


def test_loop_normaliser_edge_values(blob):
    base = run("local_outlier_probabilities", blob, 5, 1.0)[0]
    assert np.all(run("local_outlier_probabilities", blob, 5, math.nan)[0] == 0.0)
    # m <= 0 makes the normaliser 1.
    zero_m = run("local_outlier_probabilities", blob, 5, 0.0)[0]
    assert np.array_equal(zero_m, run("local_outlier_probabilities", blob, 5, -3)[0])
    assert np.all((0 <= base) & (base <= 1))


def test_variance_of_volume_special_data():
    grid = np.array([[i, j] for i in range(6) for j in range(6)], dtype=np.float64)
    same = np.zeros((8, 3))
    assert np.all(run("variance_of_volume", same, 3)[0] == 0.0)
    # Equal k-distances: every rescaled volume is 1.
    ring = np.array([[math.cos(a), math.sin(a)] for a in np.linspace(0, 2 * math.pi, 12, endpoint=False)])
    np.testing.assert_allclose(run("variance_of_volume", ring, 2)[0], 0.0, atol=1e-20)
    assert np.all(np.isfinite(run("variance_of_volume", grid, 4)[0]))


def test_variance_of_volume_in_high_dimensions_is_not_flattened():
    # (kd·f)^d under- or overflows at unit scale in hundreds of dimensions;
    # the rescaled volumes are then formed from logarithms.
    rng = np.random.default_rng(5)
    for d in (400, 1200):
        data = rng.uniform(size=(60, d)) / math.sqrt(d)
        data[:3] *= 3
        scores = run("variance_of_volume", data, 5)[0]
        kd = np.sort(np.linalg.norm(data[:, None] - data[None], axis=2), axis=1)[:, 5]
        dist, ind = NearestNeighbors(n_neighbors=5).fit(data).kneighbors()
        log_vol = d * np.log(kd)
        rv = np.exp(log_vol - (np.log(np.exp(log_vol - log_vol.max()).mean()) + log_vol.max()))
        expected = np.column_stack([rv, rv[ind]]).var(axis=1, ddof=1)
        assert np.any(scores > 0)
        np.testing.assert_allclose(scores, expected, rtol=1e-6)


def test_float32_detectors_track_float64(blob):
    f32 = blob.astype(np.float32)
    for family in K_FAMILIES:
        a, b = run(family, f32, 6)[0], run(family, blob, 6)[0]
        assert a.dtype == np.float32
        np.testing.assert_allclose(a, b, rtol=2e-4, atol=1e-6)
