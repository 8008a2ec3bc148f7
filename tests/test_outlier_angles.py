"""ABOD, FastABOD and LB-ABOD: the worked numbers, the kernel option, the
agreement of FastABOD and the LB-ABOD refinement with ABOD."""

import math

import numpy as np
import pytest

from revuvu import _vesk as v

CORNERS = np.array([[0, 0], [1, 0], [0, 1], [1, 1]], float)
FIVE = np.array([[0, 0], [1, 0], [0, 1], [1, 1], [5, 5]], float)
ABOD_FIVE = [0.0567531, 0.0629386, 0.0629386, 0.0747358, 5.16639e-06]


def abod(X, kernel="linear", distance="euclidean"):
    return v.angle_based_outlier_detection_f64(X, kernel, distance=distance)


def test_worked_numbers():
    np.testing.assert_allclose(abod(CORNERS)[0], [0.06066017177982] * 4, rtol=1e-12)
    scores, meta = abod(FIVE)
    np.testing.assert_allclose(scores, ABOD_FIVE, rtol=1e-5)
    assert meta["minimum"] == scores[4] and meta["maximum"] == scores[3]
    assert abod(FIVE, "poly2")[0][4] == pytest.approx(5.37e-11, rel=1e-2)
    # A low factor marks the outlier.
    assert meta["ascending"] is True and meta["label"] == "ABOD"


def test_lb_abod_bounds_and_refinement():
    bounds = v.lb_abod_f64(FIVE, 2, 0, "euclidean")[0]
    np.testing.assert_allclose(bounds, [-0.287459, -0.284455, -0.284455, -0.280815, -0.000527639], rtol=1e-5)
    refined, meta = v.lb_abod_f64(FIVE, 2, 1, "euclidean")
    np.testing.assert_array_equal(refined, abod(FIVE)[0])
    assert meta["ascending"] is True and meta["label"] == "LBABOD"
    got = v.lb_abod_f64(FIVE, 0, 2, "euclidean")[0]
    np.testing.assert_allclose(got[:2], ABOD_FIVE[:2], rtol=1e-5)
    assert list(got[2:]) == [math.inf] * 3
    kernel_form = v.lb_abod_kernel_f64(FIVE, 2, 1, "linear", distance="euclidean")[0]
    np.testing.assert_array_equal(kernel_form, refined)


def test_refined_rows_equal_abod_and_the_rest_keep_bounds():
    X = np.random.default_rng(3).normal(size=(60, 3))
    X[0] = [6, 6, 6]
    full = abod(X, "poly2")[0]
    bounds = v.lb_abod_kernel_f64(X, 10, 0, distance="euclidean")[0]
    got = v.lb_abod_kernel_f64(X, 10, 5, distance="euclidean")[0]
    refined = got != bounds
    assert refined.sum() >= 5 and refined[0]
    np.testing.assert_array_equal(got[refined], full[refined])
    assert np.all(bounds[~refined] >= np.sort(got[refined])[4])


def test_fast_abod_with_all_rows_is_abod():
    X = np.random.default_rng(6).normal(size=(40, 4))
    index = v.build_kd_tree_f64(X)
    for kernel in ["linear", "poly2", "poly3"]:
        fast, meta = v.fast_angle_based_outlier_detection_f64(X, 100, kernel, distance="euclidean", index=index)
        np.testing.assert_allclose(fast, abod(X, kernel)[0], rtol=1e-9)
        assert meta["ascending"] is True and meta["label"] == "FastABOD"


@pytest.mark.parametrize("n, k", [(5, 0), (5, 1), (2, 5), (1, 5)])
def test_fast_abod_without_pairs_is_infinite(n, k):
    X = np.random.default_rng(0).normal(size=(n, 2))
    scores, meta = v.fast_angle_based_outlier_detection_f64(X, k, distance="euclidean", index=v.build_kd_tree_f64(X))
    assert list(scores) == [math.inf] * n and meta["minimum"] == meta["maximum"] == 0


@pytest.mark.parametrize("n", [0, 1, 2, 3])
def test_abod_small_inputs(n):
    scores, meta = abod(FIVE[:n])
    assert list(scores) == [math.inf] * n and meta["minimum"] == meta["maximum"] == 0


def test_metric_is_parsed_but_unused():
    X = np.random.default_rng(9).normal(size=(25, 3))
    assert np.array_equal(abod(X)[0], abod(X, distance="manhattan")[0])
    assert np.array_equal(v.lb_abod_f64(X, 5, 3, "euclidean")[0], v.lb_abod_f64(X, 5, 3, "manhattan")[0])
    with pytest.raises(ValueError, match="unknown distance"):
        v.lb_abod_f64(X, 5, 3, "nonsense")


@pytest.mark.parametrize("name, degree", [("Linear", "linear"), ("POLY2", "poly2"), ("Poly3", "poly3")])
def test_kernel_names(name, degree):
    X = np.random.default_rng(1).normal(size=(12, 2))
    assert np.array_equal(abod(X, name)[0], abod(X, degree)[0])
    assert np.array_equal(v.angle_based_outlier_detection_f64(X, distance="euclidean")[0], abod(X, "poly2")[0])


@pytest.mark.parametrize("name, shown", [("rbf", "rbf"), ("Poly4", "poly4"), (" poly2", " poly2"),
                                         ("Gaussian", "gaussian")])
def test_unknown_kernels(name, shown):
    with pytest.raises(ValueError) as e:
        abod(FIVE, name)
    assert str(e.value) == f"unknown ABOD kernel '{shown}', valid values: poly2, poly3, linear"
    with pytest.raises(ValueError, match="unknown distance"):
        abod(FIVE, name, distance="nonsense")
    with pytest.raises(TypeError, match="argument 'kernel'"):
        v.lb_abod_kernel_f64(FIVE, 2, 1, None, distance="euclidean")


def test_f32_forms():
    X = FIVE.astype(np.float32)
    got = v.angle_based_outlier_detection_f32(X, "linear", distance="euclidean")[0]
    assert got.dtype == np.float32
    np.testing.assert_allclose(got, ABOD_FIVE, rtol=1e-4)
    np.testing.assert_array_equal(v.lb_abod_f32(X, 2, 1, "euclidean")[0], got)
