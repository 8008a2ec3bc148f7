"""The baseline scores (constant, random, distance from centre or origin)
and the isolation forest: bit-exact against pure-Python references of the
generator, the shuffle, the growth and the scoring, their closed forms and
edge cases, and the ranking quality beside scikit-learn."""

import math

import numpy as np
import pytest
from chacha12_ref import ChaCha12
from outlier_forest_ref import average_path_length, isolation_forest
from sklearn.ensemble import IsolationForest
from sklearn.metrics import roc_auc_score

from revuvu import _vesk as v
from revuvu import _vesk_testing as t

X = np.random.default_rng(11).normal(size=(20, 3))


def both(family, data, *args, **kw):
    """The f32 and f64 results of a family on float64 `data`."""
    return (getattr(v, family + "_f32")(data.astype(np.float32), *args, **kw),
            getattr(v, family + "_f64")(data, *args, **kw))


# --- baselines ----------------------------------------------------------------


def test_zero():
    for scores, meta in both("zero", np.ones((5, 3))):
        assert scores.tolist() == [0.0] * 5
        assert (meta["label"], meta["minimum"], meta["maximum"]) == ("Random outlier score", 0.0, 0.0)


@pytest.mark.parametrize("seed", [None, 0, 1, 2**64 - 1])
def test_random_is_the_generator_stream(seed):
    g = ChaCha12(seed or 0)
    expected = [g.fraction53() for _ in range(40)]
    data = np.zeros((40, 2))
    (s32, m32), (s64, m64) = both("random", data, seed)
    assert s64.tolist() == expected
    assert s32.tolist() == np.array(expected, dtype=np.float32).tolist()
    assert m64["label"] == "Random outlier score" and m64["minimum"] == min(expected)
    if seed in (None, 0):
        assert v.random_f64(data)[0].tolist() == expected


def test_distances_from_centre_and_origin():
    rng = np.random.default_rng(4)
    data = rng.normal(size=(30, 4))
    (c32, _), (c64, meta) = both("distance_from_center", data, "EUCLIDEAN")
    np.testing.assert_allclose(c64, np.linalg.norm(data - data.mean(axis=0), axis=1), rtol=1e-13)
    assert meta["label"] == "Distance from center" and c32.dtype == np.float32
    (o32, _), (o64, meta) = both("distance_from_origin", data, distance="manhattan")
    np.testing.assert_allclose(o64, np.abs(data).sum(axis=1), rtol=1e-14)
    assert meta["label"] == "Distance from origin"
    # One row: the centre is the row itself.
    assert v.distance_from_center_f64(data[:1], "euclidean")[0].tolist() == [0.0]


def test_centre_sums_stay_in_float32():
    data = np.array([[1e8], [1.0], [-1e8], [1.0]], dtype=np.float32)
    # float32: ((1e8 + 1) - 1e8) + 1 = 1, so the mean is 0.25.
    assert v.distance_from_center_f32(data, "euclidean")[0][1] == np.float32(0.75)


@pytest.mark.parametrize("family, args", [("zero", ()), ("random", (5,)), ("distance_from_center", ("euclidean",)),
                                          ("distance_from_origin", ("euclidean",))])
def test_baselines_without_rows(family, args):
    for scores, meta in both(family, np.zeros((0, 3)), *args):
        assert scores.shape == (0,) and (meta["minimum"], meta["maximum"]) == (0.0, 0.0)


def test_nan_column_makes_the_centre_nan():
    data = np.array([[0.0, np.nan], [1.0, 2.0], [3.0, 1.0]])
    scores, meta = v.distance_from_center_f64(data, "euclidean")
    assert np.isnan(scores).all() and (meta["minimum"], meta["maximum"]) == (0.0, 0.0)


# --- isolation forest ------------------------------------------------------------


@pytest.mark.parametrize("seed", [None, 7])
def test_small_forest_is_bit_exact(seed):
    (s32, _), (s64, meta) = both("isolation_forest", X, 3, 8, seed)
    expected = isolation_forest(X.tolist(), 3, 8, seed)
    assert s64.tolist() == expected
    rounded = X.astype(np.float32).astype(np.float64).tolist()
    assert s32.tolist() == np.array(isolation_forest(rounded, 3, 8, seed), dtype=np.float32).tolist()
    assert meta["label"] == "IsolationForest" and meta["theoretical_maximum"] == math.inf


def test_forest_with_nan_and_infinity_is_bit_exact():
    data = X.copy()
    data[3, 1] = np.nan
    data[5, 0] = np.inf
    data[7, 2] = -np.inf
    assert v.isolation_forest_f64(data, 6, 12, 3)[0].tolist() == isolation_forest(data.tolist(), 6, 12, 3)


def test_forest_larger_than_a_batch_matches_reference():
    data = np.random.default_rng(8).normal(size=(40, 2))
    assert v.isolation_forest_f64(data, 70, 40, 5)[0].tolist() == isolation_forest(data.tolist(), 70, 40, 5)


@pytest.mark.parametrize("m, expected", [(0, 0.0), (1, 0.0), (2, 0.15443132980306573), (256, 10.244770920119917)])
def test_average_path_length(m, expected):
    assert t.average_path_length(m) == expected == average_path_length(m)


@pytest.mark.parametrize("size, limit", [(1, 0), (2, 1), (3, 2), (256, 8), (257, 9), (2**64 - 1, 64)])
def test_depth_limit(size, limit):
    assert t.depth_limit(size) == limit


@pytest.mark.parametrize("data, trees, subsample, expected, theoretical_maximum", [
    (np.zeros((0, 3)), 5, 8, [], 1.0),
    (X[:1], 5, 8, [0.0], math.inf),
    (X, 5, 0, [0.0] * 20, math.inf),  # every tree one leaf, c_t = 0
    (X, 5, 1, [0.0] * 20, math.inf),
    (np.ones((6, 2)), 4, 2, [0.005619392939225919] * 6, math.inf),
    (np.zeros((6, 0)), 4, 2, [0.005619392939225919] * 6, math.inf),
])
def test_forest_edge_cases(data, trees, subsample, expected, theoretical_maximum):
    scores, meta = v.isolation_forest_f64(data, trees, subsample, None)
    assert scores.tolist() == expected
    assert meta["theoretical_maximum"] == theoretical_maximum
    assert (meta["minimum"], meta["maximum"]) == ((min(expected), max(expected)) if expected else (0.0, 0.0))


def test_forest_without_trees_is_nan():
    scores, meta = v.isolation_forest_f64(X, 0, 8, None)
    assert np.isnan(scores).all() and (meta["minimum"], meta["maximum"]) == (0.0, 0.0)


def test_forest_subsample_beyond_rows_uses_all_rows():
    assert np.array_equal(v.isolation_forest_f64(X, 4, 1000, 2)[0], v.isolation_forest_f64(X, 4, 20, 2)[0])


def test_forest_ranks_planted_outliers_like_scikit_learn():
    rng = np.random.default_rng(12)
    data = np.vstack([rng.normal(size=(2000, 6)), rng.uniform(-6, 6, size=(40, 6))])
    labels = np.r_[np.zeros(2000), np.ones(40)]
    ours = roc_auc_score(labels, v.isolation_forest_f64(data, 100, 256, 1)[0])
    peer = roc_auc_score(labels, -IsolationForest(n_estimators=100, max_samples=256, random_state=1)
                         .fit(data).score_samples(data))
    assert ours > 0.9 and abs(ours - peer) < 0.03
