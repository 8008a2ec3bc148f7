"""SOD, COP with its local model, and DWOF: NumPy and SciPy references, the
COP option, and DWOF's end on windows that can no longer grow."""

import math

import numpy as np
import pytest
from scipy.special import gammainc
from scipy.stats import chi2

from revuvu import _vesk as v
from revuvu import _vesk_testing as t

import outlier_part2_reference as ref


@pytest.fixture(scope="module")
def data():
    X = np.random.default_rng(21).normal(size=(90, 4)) * [1, 2, 0.5, 1]
    return X, v.build_kd_tree_f64(X)


@pytest.mark.parametrize("k, alpha", [(5, 0.8), (10, 1.0), (200, 0.8)])
def test_sod_matches_numpy(data, k, alpha):
    X, index = data
    got = v.subspace_outlier_degree_f64(X, k, alpha, "euclidean", index=index)[0]
    np.testing.assert_allclose(got, ref.sod(X, min(k, len(X) - 1), alpha), rtol=1e-10, atol=1e-14)


def test_sod_trivial_paths(data):
    X, index = data
    for k, rows in [(0, X), (3, X[:1])]:
        scores, meta = v.subspace_outlier_degree_f64(rows, k, 0.8, "euclidean", index=v.build_kd_tree_f64(rows))
        assert set(scores) == {0.0} and meta["label"] == "SOD" and meta["theoretical_maximum"] == math.inf
    assert set(v.subspace_outlier_degree_f64(X, 5, 0.0, "euclidean", index=index)[0]) == {0.0}


def test_local_correlation_matches_eigh(data):
    X, _ = data
    neighbours = [3, 8, 13, 21, 34, 55, 60]
    centroid, values, vectors, s = t.local_correlation(X, neighbours, 0)
    Y = X[neighbours]
    c = Y.mean(0)
    w, V = np.linalg.eigh((Y - c).T @ (Y - c) / len(Y))
    order = np.argsort(-w, kind="stable")
    np.testing.assert_allclose(centroid, c, rtol=1e-14)
    np.testing.assert_allclose(values, np.maximum(w[order], 1e-12), rtol=1e-10)
    np.testing.assert_allclose(np.abs(np.sum(vectors * V[:, order].T, axis=1)), 1, rtol=1e-10)
    p = V[:, order].T @ (X[0] - c)
    np.testing.assert_allclose(s, np.cumsum(p ** 2 / np.maximum(w[order], 1e-12)), rtol=1e-9)


@pytest.mark.parametrize("neighbours", [[], [4]])
def test_local_correlation_needs_two_neighbours(data, neighbours):
    assert t.local_correlation(data[0], neighbours, 0) is None


def trim(length):
    return min(max(math.floor(length * 0.85), 1), length)


def test_trim_table():
    assert [trim(n) for n in range(2, 11)] == [1, 2, 3, 4, 5, 5, 6, 7, 8]
    assert trim(20) == 17 and trim(100) == 85


def cop_reference(X, k, expect, gamma_form):
    ind, _ = ref.knn(X, k)
    scores = []
    for i, nb in enumerate(ind):
        Y = X[nb]
        c = Y.mean(0)
        w, V = np.linalg.eigh((Y - c).T @ (Y - c) / len(Y))
        order = np.argsort(-w, kind="stable")
        lam, V = np.maximum(w[order], 1e-12), V[:, order]
        dev = lambda x: np.cumsum((V.T @ (x - c)) ** 2 / lam)
        s = dev(X[i])
        d = X.shape[1]
        if gamma_form:
            R = np.array([dev(y) for y in Y]).T
            q = []
            for m in range(d):
                sample = [x for x in np.sort(R[m], kind="stable")[:trim(len(Y))] if np.isfinite(x) and x > 0]
                a, b = 1.0, 0.5
                if sample:
                    mean = np.mean(sample)
                    sl = math.log(mean) - np.mean(np.log(sample))
                    a = (3 - sl + math.sqrt(sl * 24 + (sl - 3) ** 2)) / (sl * 12) if sl > 0 else 1.0
                    b = a / mean
                q.append(1 - gammainc(a, s[m] * b))
        else:
            q = [chi2.sf(s[m], m + 1) for m in range(d)]
        qm = np.nanmin(q)
        scores.append(min(max((1 - qm) * expect / (qm + expect), 0), 1))
    return np.array(scores)


@pytest.mark.parametrize("k", [2, 3, 7, 10, 20])
@pytest.mark.parametrize("dist, gamma_form", [("chi2", False), ("gamma", True)])
def test_cop_matches_scipy(data, k, dist, gamma_form):
    X, index = data
    scores, meta = v.correlation_outlier_probabilities_f64(X, k, 0.1, dist, "euclidean", index=index)
    np.testing.assert_allclose(scores, cop_reference(X, k, 0.1, gamma_form), rtol=1e-8, atol=1e-10)
    assert meta["theoretical_maximum"] == 1 and meta["label"] == "COP"


@pytest.mark.parametrize("dist", ["chi2", "gamma"])
def test_cop_point_off_a_coinciding_neighbourhood_scores_one(dist):
    X = np.array([[0.0, 0.0]] * 3 + [[1.0, 0.0]])
    got = v.correlation_outlier_probabilities_f64(X, 3, 0.3, dist, "euclidean", index=v.build_kd_tree_f64(X))[0]
    assert got[3] == 1.0


@pytest.mark.parametrize("rows, k", [(0, 3), (1, 3), (5, 0), (2, 3), (5, 1)])
def test_cop_trivial_scores(rows, k):
    X = np.random.default_rng(0).normal(size=(rows, 3))
    scores, meta = v.correlation_outlier_probabilities_f64(X, k, 0.1, "chi2", "euclidean",
                                                          index=v.build_kd_tree_f64(X))
    assert set(scores) <= {0.0} and len(scores) == rows and meta["theoretical_maximum"] == 1


@pytest.mark.parametrize("name", ["chi2", "Chi2", "CHISQ", "chi_squared", "Chi-Squared", "GAMMA"])
def test_cop_distribution_names(data, name):
    X, index = data
    want = "gamma" if name.lower() == "gamma" else "chi2"
    assert np.array_equal(v.correlation_outlier_probabilities_f64(X, 5, 0.1, name, "euclidean", index=index)[0],
                          v.correlation_outlier_probabilities_f64(X, 5, 0.1, want, "euclidean", index=index)[0])


@pytest.mark.parametrize("name, shown", [("chi squared", "chi squared"), (" chi2", " chi2"), ("Normal", "normal")])
def test_cop_unknown_distribution(data, name, shown):
    X, index = data
    with pytest.raises(ValueError) as e:
        v.correlation_outlier_probabilities_f64(X, 5, 0.1, name, "euclidean", index=index)
    assert str(e.value) == f"unknown COP distribution '{shown}', valid values are 'chi2' or 'gamma'"
    with pytest.raises(ValueError, match="unknown distance"):
        v.correlation_outlier_probabilities_f64(X, 5, 0.1, name, "nonsense", index=index)
    with pytest.raises(TypeError, match="argument 'dist'"):
        v.correlation_outlier_probabilities_f64(X, 5, 0.1, 2, "nonsense", index=index)


@pytest.mark.parametrize("k, delta", [(5, 1.1), (8, 1.5), (5, -1.3)])
def test_dwof_matches_numpy(k, delta):
    X = np.random.default_rng(13).normal(size=(60, 2))
    X[:3] += 6
    got = v.dynamic_window_outlier_factor_f64(X, k, delta, "euclidean", index=v.build_kd_tree_f64(X))[0]
    np.testing.assert_allclose(got, ref.dwof(X, k, delta), rtol=1e-12)


def test_dwof_small_and_degenerate():
    X = np.random.default_rng(1).normal(size=(6, 2))
    index = v.build_kd_tree_f64(X)
    for k in [0, 1]:
        assert set(v.dynamic_window_outlier_factor_f64(X, k, 0.5, "euclidean", index=index)[0]) == {0.0}
    empty = np.zeros((0, 2))
    scores, meta = v.dynamic_window_outlier_factor_f64(empty, 3, 2.0, "euclidean", index=v.build_kd_tree_f64(empty))
    assert scores.size == 0 and meta["label"] == "DWOF"


def test_dwof_ends_when_windows_cannot_grow():
    X = np.array([[0.0, 0], [0.1, 0], [0.0, 0.1], [0.1, 0.1], [5.0, 5.0]])
    index = v.build_kd_tree_f64(X)
    for delta in [1.0, 0.5, -0.5]:
        with pytest.raises(RuntimeError, match="delta must exceed 1 in magnitude"):
            v.dynamic_window_outlier_factor_f64(X, 3, delta, "euclidean", index=index)
    # float32 narrowing: 1 + 1e-9 becomes 1.
    with pytest.raises(RuntimeError, match="delta must exceed 1 in magnitude"):
        v.dynamic_window_outlier_factor_f32(X.astype(np.float32), 3, 1 + 1e-9, "euclidean",
                                            index=v.build_kd_tree_f32(X.astype(np.float32)))
    # Alternating windows that a positive turn closes still end normally.
    Y = np.array([[0.0, 0], [0.1, 0], [0.0, 0.1], [0.1, 0.1], [0.05, 0.2]])
    got = v.dynamic_window_outlier_factor_f64(Y, 3, -1.0, "euclidean", index=v.build_kd_tree_f64(Y))[0]
    np.testing.assert_allclose(got, ref.dwof(Y, 3, -1.0), rtol=1e-12)
