"""DB scores, LOCI and aLOCI: counts against scikit-learn, the threshold's
float steps, a NumPy LOCI, and aLOCI's edge cases and terminating grids."""

import math

import numpy as np
import pytest

from revuvu import _vesk as v

import outlier_part2_reference as ref


@pytest.fixture(scope="module")
def data():
    X = np.random.default_rng(5).normal(size=(150, 3))
    return X, v.build_vp_tree_f64(X, "euclidean")


@pytest.mark.parametrize("d", [0.3, 0.8, 1.7])
def test_db_counts_match_scikit_learn(data, d):
    X, index = data
    counts = ref.db_counts(X, d)
    scores, meta = v.db_outlier_score_f64(X, d, "euclidean", index=index)
    np.testing.assert_array_equal(scores, 1 - counts / len(X))
    assert meta["label"] == "DBOutlierScore" and meta["theoretical_maximum"] == math.inf
    for p in [0.9, 0.95, 0.99]:
        t = math.floor((1 - p) * len(X))
        got = v.db_outlier_detection_f64(X, d, p, "euclidean", index=index)[0]
        np.testing.assert_array_equal(got, (counts < t).astype(float))


def test_db_threshold_uses_float_steps():
    # 1 - 0.95 is 0.050000000000000044, times 100 is 5.000000000000004: t = 5.
    X = np.arange(100.0)[:, None]
    index = v.build_vp_tree_f64(X, "euclidean")
    # Radius 2: inner rows count 5 (score 0), the two rows next to an end
    # count 4 and the two ends 3 (score 1).
    got = v.db_outlier_detection_f64(X, 2.0, 0.95, "euclidean", index=index)[0]
    assert np.flatnonzero(got).tolist() == [0, 1, 98, 99]


@pytest.mark.parametrize("p, ones", [(1.0, 0), (math.nan, 0), (2.0, 0), (-1.0, 6)])
def test_db_detection_extreme_fractions(p, ones):
    X = np.arange(6.0)[:, None]
    got = v.db_outlier_detection_f64(X, 1.0, p, "euclidean", index=v.build_vp_tree_f64(X, "euclidean"))[0]
    assert got.sum() == ones


def test_db_baselines_and_f32_radius():
    empty = np.zeros((0, 3))
    index = v.build_kd_tree_f64(empty)
    assert v.db_outlier_score_f64(empty, 1.0, "euclidean", index=index)[1]["baseline"] == 0
    assert v.db_outlier_detection_f64(empty, 1.0, 0.5, "euclidean", index=index)[1]["baseline"] == 1
    # A row at exactly float32(0.1) counts in the f32 form.
    X = np.array([[0.0], [np.float32(0.1)]], dtype=np.float32)
    got = v.db_outlier_score_f32(X, 0.1, "euclidean", index=v.build_vp_tree_f32(X, "euclidean"))[0]
    assert got.dtype == np.float32 and list(got) == [0.0, 0.0]


@pytest.mark.parametrize("rmax, nmin, alpha", [(1.2, 5, 0.5), (0.9, 3, 0.5), (2.0, 10, 0.25), (1.0, 4, 1.0)])
def test_loci_matches_numpy(rmax, nmin, alpha):
    X = np.random.default_rng(8).normal(size=(70, 2))
    got = v.local_correlation_integral_f64(X, rmax, nmin, alpha, "euclidean",
                                           index=v.build_vp_tree_f64(X, "euclidean"))[0]
    np.testing.assert_allclose(got, ref.loci(X, rmax, nmin, alpha), rtol=1e-12)


def test_loci_edges():
    one = np.array([[1.0, 1.0]])
    index = v.build_vp_tree_f64(one, "euclidean")
    assert list(v.local_correlation_integral_f64(one, 1.0, 1, 0.5, "euclidean", index=index)[0]) == [0.0]
    assert list(v.local_correlation_integral_f64(one, 1.0, 2, 0.5, "euclidean", index=index)[0]) == [math.inf]
    X = np.random.default_rng(1).normal(size=(20, 2))
    scores, meta = v.local_correlation_integral_f64(X, -1.0, 1, 0.5, "euclidean",
                                                    index=v.build_vp_tree_f64(X, "euclidean"))
    assert set(scores) == {math.inf} and meta["minimum"] == meta["maximum"] == 0


def aloci(X, nmin=3, alpha=2, g=3, seed=None):
    return v.approximate_local_correlation_integral_f64(X, nmin, alpha, g, seed, distance="euclidean")


def test_aloci_seeds_grids_and_metric():
    X = np.random.default_rng(4).normal(size=(200, 3))
    assert np.array_equal(aloci(X)[0], aloci(X, seed=0)[0])
    assert not np.array_equal(aloci(X, seed=1)[0], aloci(X, seed=2)[0])
    assert np.array_equal(aloci(X, g=1, seed=1)[0], aloci(X, g=1, seed=99)[0])
    assert set(aloci(X, g=0)[0]) == {0.0}
    man = v.approximate_local_correlation_integral_f64(X, 3, 2, 3, distance="manhattan")[0]
    assert np.array_equal(man, aloci(X)[0])
    planted = np.vstack([X, [[8.0, 8.0, 8.0]]])
    scores = aloci(planted, g=4)[0]
    assert scores[-1] > np.percentile(scores[:-1], 90)


def test_aloci_coinciding_rows_score_as_one_grid():
    # A cube of side 0 leaves no room to shift: every grid is grid 0.
    assert list(aloci(np.array([[1.0, 2.0]]), g=2)[0]) == [0.0]
    same = np.ones((6, 2))
    assert np.array_equal(aloci(same, g=3)[0], aloci(same, g=1)[0])


def test_aloci_faults():
    with pytest.raises(RuntimeError, match="worker thread panicked"):
        aloci(np.zeros((2, 33)))
    scores, meta = aloci(np.zeros((0, 33)))
    assert scores.size == 0 and meta["label"] == "aLOCI"
    with pytest.raises(RuntimeError, match="worker thread panicked"):
        aloci(np.array([[0.0, np.inf], [1.0, 0.0]]), g=2)
    with pytest.raises(TypeError, match="argument 'alpha'"):
        v.approximate_local_correlation_integral_f64(np.zeros((2, 2)), 3, 0.5, 2, distance="euclidean")


@pytest.mark.parametrize("rows", [
    # Distinct rows the cell test cannot separate: their positions in the
    # cube are the same double.
    [[-1e30], [0.0], [1e-10], [1e30]],
    [[-1e30, 5.0], [0.0, 5.0], [1e-10, 5.0], [2e-10, 5.0], [1e30, 5.0]],
])
@pytest.mark.parametrize("g", [1, 3])
def test_aloci_construction_ends_on_inseparable_rows(rows, g):
    scores = aloci(np.array(rows), nmin=1, alpha=1, g=g)[0]
    assert np.all(np.isfinite(scores))
