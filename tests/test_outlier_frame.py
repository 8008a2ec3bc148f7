"""The outlier result record and its Python value, and the entry frame the
detector functions share: binding messages, conversions, the index checks
and their place in the error order."""

import math

import numpy as np
import pytest

from revuvu import _vesk as v
from revuvu import _vesk_testing as t

FAMILIES = [
    "zero", "random", "distance_from_center", "distance_from_origin",
    "k_nearest_neighbors_outlier", "weighted_knn", "k_nearest_neighbors_distance_deviation",
    "outlier_detection_independence_neighbor", "local_outlier_factor", "simplified_lof",
    "connectivity_outlier_factor", "local_density_outlier_factor", "local_isolation_coefficient",
    "variance_of_volume", "flexible_lof", "local_outlier_probabilities", "isolation_forest",
]
KEYS = ["label", "ascending", "baseline", "minimum", "maximum", "theoretical_minimum", "theoretical_maximum"]
INF, NAN = math.inf, math.nan


def test_every_family_is_registered_for_both_element_types():
    for family in FAMILIES:
        for suffix in ("_f32", "_f64"):
            assert callable(getattr(v, family + suffix))


# --- the result record ---------------------------------------------------------


@pytest.mark.parametrize("scores, minimum, maximum", [
    ([3.0, NAN, 1.0], 1.0, 3.0),
    ([], 0.0, 0.0),
    ([NAN, NAN], 0.0, 0.0),
    ([-INF, 2.0, INF], 0.0, 0.0),
    ([2.0, INF], 2.0, INF),
    ([INF, INF], 0.0, 0.0),
    ([-INF, 1.0], -INF, 1.0),
    ([0.0, -0.0], 0.0, 0.0),
])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_observed_range(scores, minimum, maximum, dtype):
    values, meta = t.outlier_result(np.array(scores, dtype=dtype), "X")
    assert values.dtype == dtype and values.shape == (len(scores),)
    assert (meta["minimum"], meta["maximum"]) == (minimum, maximum)
    np.testing.assert_array_equal(values, np.array(scores, dtype=dtype))


def test_first_of_equal_extremes_stays():
    _, meta = t.outlier_result(np.array([-0.0, 0.0]), "X")
    assert math.copysign(1, meta["minimum"]) == -1 and math.copysign(1, meta["maximum"]) == -1


def test_meta_keys_order_types_and_defaults():
    values, meta = t.outlier_result(np.array([0.1], dtype=np.float32), "Ünïcode")
    assert list(meta) == KEYS
    assert meta["label"] == "Ünïcode" and meta["ascending"] is False
    assert meta["minimum"] == 0.10000000149011612  # float32 widened exactly
    assert (meta["baseline"], meta["theoretical_minimum"], meta["theoretical_maximum"]) == (0.0, 0.0, INF)
    assert all(type(meta[k]) is float for k in KEYS[2:])
    assert values.flags.c_contiguous and values.flags.writeable and values.flags.owndata is False
    values[0] = 5  # the array owns its buffer alone
    assert values[0] == 5


# --- the frame -------------------------------------------------------------------

X = np.random.default_rng(0).normal(size=(20, 3))


@pytest.fixture(scope="module")
def vp():
    return v.build_vp_tree_f64(X)


@pytest.mark.parametrize("call, error, text", [
    (lambda ix: v.k_nearest_neighbors_outlier_f64(X, 3, "euclidean"), TypeError,
     "k_nearest_neighbors_outlier_f64() missing 1 required keyword argument: 'index'"),
    (lambda ix: v.k_nearest_neighbors_outlier_f64(X, 3, "euclidean", ix), TypeError,
     "k_nearest_neighbors_outlier_f64() takes 3 positional arguments but 4 were given"),
    (lambda ix: v.k_nearest_neighbors_outlier_f64(X.astype(np.float32), 3, "euclidean", index=ix), TypeError,
     "argument 'data': 'ndarray' object is not an instance of 'ndarray'"),
    (lambda ix: v.k_nearest_neighbors_outlier_f64(X[0], 3, "euclidean", index=ix), TypeError,
     "argument 'data': 'ndarray' object is not an instance of 'ndarray'"),
    (lambda ix: v.k_nearest_neighbors_outlier_f64(None, 3, "euclidean", index=ix), TypeError,
     "argument 'data': 'None' is not an instance of 'ndarray'"),
    (lambda ix: v.k_nearest_neighbors_outlier_f64(X, 2.0, "euclidean", index=ix), TypeError, "argument 'k': "),
    (lambda ix: v.k_nearest_neighbors_outlier_f64(X, -1, "euclidean", index=ix), OverflowError, ""),
    (lambda ix: v.k_nearest_neighbors_outlier_f64(X, 3, 5, index=ix), TypeError,
     "argument 'distance': 'int' object is not an instance of 'str'"),
    (lambda ix: v.k_nearest_neighbors_outlier_f64(X, 3, "nope", index=None), TypeError,
     "argument 'index': 'None' is not an instance of 'SearchIndex'"),
    (lambda ix: v.k_nearest_neighbors_outlier_f64(X, 3, "nope", index=ix), ValueError, "unknown distance 'nope'"),
    (lambda ix: v.k_nearest_neighbors_outlier_f64(X, 0, "euclidean", index=ix), RuntimeError,
     "worker thread panicked"),
    (lambda ix: v.flexible_lof_f64(X, 1.5, 2.5, "euclidean", index=ix), TypeError, "argument 'krefer': "),
    (lambda ix: v.flexible_lof_f64(X, 1, 2.5, "euclidean", index=ix), TypeError, "argument 'kreach': "),
    (lambda ix: v.local_outlier_probabilities_f64(X, 3, None, "euclidean", index=ix), TypeError, "argument 'm': "),
    (lambda ix: v.random_f64(X, seed=-1), OverflowError, ""),
    (lambda ix: v.random_f64(X, 1.5), TypeError, "argument 'seed': "),
    (lambda ix: v.distance_from_center_f64(X), TypeError,
     "distance_from_center_f64() missing 1 required positional argument: 'distance'"),
    (lambda ix: v.isolation_forest_f64(X, 10, 2.5, None), TypeError, "argument 'subsample_size': "),
    (lambda ix: v.isolation_forest_f64(X, -1, 8, None), OverflowError, ""),
])
def test_frame_errors(vp, call, error, text):
    with pytest.raises(error) as info:
        call(vp)
    assert str(info.value).startswith(text)


def test_strided_data_gives_the_scores_of_its_copy():
    big = np.random.default_rng(1).normal(size=(40, 6))
    strided, copy = big[::2, ::2], np.ascontiguousarray(big[::2, ::2])
    index = v.build_kd_tree_f64(copy)
    for f in (v.local_outlier_factor_f64, v.connectivity_outlier_factor_f64):
        np.testing.assert_array_equal(f(strided, 4, "euclidean", index=index)[0],
                                      f(copy, 4, "euclidean", index=index)[0])
    np.testing.assert_array_equal(v.isolation_forest_f64(strided, 5, 8, 3)[0],
                                  v.isolation_forest_f64(copy, 5, 8, 3)[0])
    np.testing.assert_array_equal(v.distance_from_center_f64(strided, "manhattan")[0],
                                  v.distance_from_center_f64(copy, "manhattan")[0])


# --- the index checks ----------------------------------------------------------

Y = X.astype(np.float32)


@pytest.mark.parametrize("build, error, text", [
    (lambda: v.build_linear_scan_f64(X), ValueError,
     "LinearScan SearchIndex cannot be used for outlier/HDBSCAN kNN; use VPTree or CoverTree"),
    (lambda: v.build_vp_tree_f32(Y), TypeError, "search_knn called with f32 variant on f64 impl"),
    (lambda: v.build_vp_tree_f64(X, "manhattan"), ValueError,
     "the index was built with distance 'manhattan' and cannot answer queries with distance 'euclidean'"),
    (lambda: v.build_cover_tree_f64(X[:10]), ValueError,
     "data has shape (20, 3) but the index was built on data of shape (10, 3)"),
    (lambda: v.build_kd_tree_f64(X[:, :2]), ValueError,
     "data has shape (20, 3) but the index was built on data of shape (20, 2)"),
    (lambda: v.build_linear_scan_f64(X[:5], precompute=3), ValueError,
     "data has shape (20, 3) but the index was built on data of shape (5, 3)"),
])
def test_unusable_index_is_refused_before_the_worker(build, error, text):
    index = build()
    for f in (v.k_nearest_neighbors_outlier_f64, v.local_outlier_factor_f64, v.variance_of_volume_f64):
        with pytest.raises(error) as info:
            f(X, 3, "euclidean", index=index)
        assert str(info.value) == text


def test_index_is_checked_after_the_distance_name_and_only_when_searched():
    plain = v.build_linear_scan_f64(X)
    with pytest.raises(ValueError, match="unknown distance"):
        v.local_outlier_factor_f64(X, 3, "nope", index=plain)
    # k = 0 faults before any search, and trivial paths keep their result.
    with pytest.raises(RuntimeError, match="^worker thread panicked$"):
        v.local_outlier_factor_f64(X, 0, "euclidean", index=plain)
    assert v.simplified_lof_f64(X, 0, "euclidean", index=plain)[0].tolist() == [1.0] * 20
    assert v.local_outlier_factor_f64(X[:1], 3, "euclidean", index=plain)[0].tolist() == [1.0]
    assert v.flexible_lof_f64(X[:0], 3, 3, "euclidean", index=plain)[0].shape == (0,)


def test_kd_tree_and_precomputed_lists_answer_like_a_vantage_point_tree():
    expected = v.local_outlier_factor_f64(X, 4, "euclidean", index=v.build_vp_tree_f64(X))[0]
    for index in (v.build_kd_tree_f64(X), v.build_cover_tree_f64(X), v.build_linear_scan_f64(X, precompute=5),
                  v.build_vp_tree_f64(X, precompute=2)):
        np.testing.assert_allclose(v.local_outlier_factor_f64(X, 4, "euclidean", index=index)[0], expected,
                                   rtol=1e-14)
