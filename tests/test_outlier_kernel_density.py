"""KDEOS, LDF, simple kernel-density LOF and INFLO: the kernels, the kernel
option, the edge paths and NumPy references on tie-free data."""

import math

import numpy as np
import pytest

from revuvu import _vesk as v
from revuvu import _vesk_testing as t

import outlier_part2_reference as ref

KERNELS = ["uniform", "triangular", "epanechnikov", "biweight", "triweight", "cosine", "gaussian"]
G1 = 0.3989422804014327 * math.exp(-0.5)


@pytest.mark.parametrize("u, expected", [
    (0.0, [0.5, 1, 0.75, 0.9375, 1.09375, math.pi / 4, 0.3989422804014327]),
    (1.0, [0.5, 0, 0, 0, 0, 0, G1]),
    (-1.0, [0.5, 0, 0, 0, 0, 0, G1]),
    (0.5, [0.5, 0.5, 0.5625, 0.52734375, 1.09375 * 0.75 ** 3, math.cos(0.25 * math.pi) * math.pi / 4,
           0.3989422804014327 * math.exp(-0.125)]),
    (1.5, [0, 0, 0, 0, 0, 0, 0.3989422804014327 * math.exp(-1.125)]),
])
def test_kernel_values(u, expected):
    got = [t.density_kernel_value(code, u) for code in range(7)]
    assert got == pytest.approx(expected, rel=1e-15, abs=0)


def test_kernel_of_nan_is_zero_except_gaussian():
    got = [t.density_kernel_value(code, math.nan) for code in range(7)]
    assert got[:6] == [0.0] * 6 and math.isnan(got[6])


@pytest.fixture(scope="module")
def data():
    X = np.random.default_rng(11).normal(size=(120, 3))
    return X, v.build_kd_tree_f64(X)


@pytest.mark.parametrize("name", ["gaussian", "Gaussian", "GAUSSIAN"])
def test_kernel_names_are_lowered(data, name):
    X, index = data
    want = v.simple_kernel_density_lof_f64(X, 5, 1.0, "gaussian", "euclidean", index=index)[0]
    got = v.simple_kernel_density_lof_f64(X, 5, 1.0, name, "euclidean", index=index)[0]
    assert np.array_equal(want, got)


@pytest.mark.parametrize("name, shown", [("gauss", "gauss"), (" gaussian", " gaussian"), ("", ""), ("Box", "box")])
def test_unknown_kernel_names(data, name, shown):
    X, index = data
    with pytest.raises(ValueError) as e:
        v.local_density_factor_f64(X, 5, 1.0, 0.1, name, "euclidean", index=index)
    assert str(e.value) == (f"unknown kernel '{shown}', valid values are: uniform, triangular, epanechnikov, "
                            "biweight, triweight, cosine, gaussian")


def test_unknown_distance_is_reported_before_the_kernel(data):
    X, index = data
    with pytest.raises(ValueError, match="unknown distance"):
        v.kdeos_f64(X, 2, 4, "gauss", distance="nonsense", index=index)


def test_kernel_none_is_a_type_error(data):
    X, index = data
    with pytest.raises(TypeError, match="argument 'kernel'"):
        v.kdeos_f64(X, 2, 4, None, distance="euclidean", index=index)


def test_kdeos_defaults_and_idim(data):
    X, index = data
    base = v.kdeos_f64(X, 2, 6, distance="euclidean", index=index)[0]
    for kwargs in [dict(kernel="gaussian", min_bandwidth=0.0, scale=1.0), dict(idim=None), dict(idim=0),
                   dict(idim=3), dict(min_bandwidth=0)]:
        assert np.array_equal(base, v.kdeos_f64(X, 2, 6, distance="euclidean", index=index, **kwargs)[0])
    assert np.array_equal(v.kdeos_f64(X, 0, 6, distance="euclidean", index=index)[0],
                          v.kdeos_f64(X, 1, 6, distance="euclidean", index=index)[0])
    assert np.array_equal(v.kdeos_f64(X, 4, 2, distance="euclidean", index=index)[0],
                          v.kdeos_f64(X, 4, 4, distance="euclidean", index=index)[0])


def test_references(data):
    X, index = data
    np.testing.assert_allclose(v.kdeos_f64(X, 2, 6, distance="euclidean", index=index)[0], ref.kdeos(X, 2, 6),
                               rtol=1e-10)
    np.testing.assert_allclose(v.simple_kernel_density_lof_f64(X, 6, 7.5, "gaussian", "euclidean", index=index)[0],
                               ref.kdlof(X, 6), rtol=1e-12)
    np.testing.assert_allclose(v.local_density_factor_f64(X, 6, 1.3, 0.2, "gaussian", "euclidean", index=index)[0],
                               ref.ldf(X, 6, 1.3, 0.2), rtol=1e-12)
    for m in [0.5, 1.0, 2.0]:
        np.testing.assert_allclose(v.influence_outlier_f64(X, 6, m, "euclidean", index=index)[0],
                                   ref.inflo(X, 6, m), rtol=1e-12)


def test_f32_scores_are_rounded_f64_work(data):
    X, _ = data
    X32 = X.astype(np.float32)
    i32, i64 = v.build_kd_tree_f32(X32), v.build_kd_tree_f64(X32.astype(np.float64))
    for name, args in [("kdeos", (2, 5)), ("local_density_factor", (5, 1.0, 0.1, "gaussian")),
                       ("simple_kernel_density_lof", (5, 1.0, "epanechnikov")), ("influence_outlier", (5, 1.5))]:
        kw = dict(distance="euclidean") if name == "kdeos" else {}
        pos = () if name == "kdeos" else ("euclidean",)
        got = getattr(v, name + "_f32")(X32, *args, *pos, index=i32, **kw)[0]
        assert got.dtype == np.float32
        want = getattr(v, name + "_f64")(X32.astype(np.float64), *args, *pos, index=i64, **kw)[0]
        # float32 neighbour distances differ from float64 ones in the last bits.
        np.testing.assert_allclose(got, want, rtol=1e-4)


def call(name, X, index, k):
    if name == "kdeos":
        return v.kdeos_f64(X, k, k + 2, distance="euclidean", index=index)
    if name == "ldf":
        return v.local_density_factor_f64(X, k, 1.0, 0.1, "gaussian", "euclidean", index=index)
    if name == "kdlof":
        return v.simple_kernel_density_lof_f64(X, k, 1.0, "gaussian", "euclidean", index=index)
    return v.influence_outlier_f64(X, k, 1.0, "euclidean", index=index)


@pytest.mark.parametrize("name, label", [("kdeos", "KDEOS"), ("ldf", "LDF"), ("kdlof", "KDLOF"), ("inflo", "INFLO")])
def test_edge_paths(name, label):
    empty = np.zeros((0, 2))
    scores, meta = call(name, empty, v.build_kd_tree_f64(empty), 3)
    assert scores.size == 0 and meta["label"] == label and meta["minimum"] == meta["maximum"] == 0
    assert meta["baseline"] == (1.0 if name == "inflo" else 0.0)
    one = np.array([[1.0, 2.0]])
    scores, meta = call(name, one, v.build_kd_tree_f64(one), 3)
    assert list(scores) == [0.5 if name == "kdeos" else 1.0] and meta["baseline"] == 0
    X = np.random.default_rng(2).normal(size=(7, 2))
    index = v.build_kd_tree_f64(X)
    if name == "kdeos":
        # kmin beyond n - 1, and two rows: every score 0.5.
        assert list(v.kdeos_f64(X, 10, 12, distance="euclidean", index=index)[0]) == [0.5] * 7
        two = X[:2]
        assert list(v.kdeos_f64(two, 1, 3, distance="euclidean", index=v.build_kd_tree_f64(two))[0]) == [0.5] * 2
    else:
        scores, meta = call(name, X, index, 0)
        assert list(scores) == [1.0] * 7 and meta["minimum"] == meta["maximum"] == 1


def test_inflo_prunes_every_point_with_m_zero(data):
    X, index = data
    assert set(v.influence_outlier_f64(X, 5, 0.0, "euclidean", index=index)[0]) == {1.0}


def test_ldf_with_narrow_bounded_kernel_scores_zero(data):
    X, index = data
    assert set(v.local_density_factor_f64(X, 5, 0.5, 0.1, "epanechnikov", "euclidean", index=index)[0]) == {0.0}
