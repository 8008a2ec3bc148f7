"""OPTICS over SearchIndex range queries, its result classes and the Xi
extraction."""

import numpy as np
import pytest
from sklearn.cluster import OPTICS, cluster_optics_dbscan

from revuvu import _vesk
from revuvu import _vesk_testing as vt

from density_data import KINDS, blobs, build, call
from optics_xi_reference import xi_labels as reference_xi

# --- OPTICS against scikit-learn ----------------------------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("min_points, eps", [(2, 0.6), (5, 1.2), (10, np.inf), (70, 4.0)])
def test_optics_equals_sklearn(kind, min_points, eps):
    X = blobs(n=200, seed=min_points)
    ours = call("optics", X, eps, min_points, kind=kind)
    sk = OPTICS(min_samples=min_points, max_eps=eps).fit(X)
    np.testing.assert_array_equal(ours.ordering(), sk.ordering_)
    np.testing.assert_array_equal(ours.predecessor(), sk.predecessor_)
    np.testing.assert_allclose(ours.reachability(), sk.reachability_, rtol=1e-12)
    core = ours.core_distance()
    np.testing.assert_allclose(np.where(np.isnan(core), np.inf, core), sk.core_distances_, rtol=1e-12)
    if np.isfinite(eps):
        expected = cluster_optics_dbscan(reachability=ours.reachability(), core_distances=core,
                                         ordering=ours.ordering(), eps=eps)
        np.testing.assert_array_equal(ours.labels(), expected)
        sk_labels = OPTICS(min_samples=min_points, max_eps=eps, cluster_method="dbscan", eps=eps).fit(X).labels_
        np.testing.assert_array_equal(ours.labels(), sk_labels)


def test_float32_optics():
    X = blobs(n=150, seed=3)
    r32 = call("optics", X.astype(np.float32), 1.0, 4)
    r64 = call("optics", X, 1.0, 4)
    np.testing.assert_array_equal(r32.ordering(), r64.ordering())
    assert r32.reachability().dtype == np.float32 and r32.core_distance().dtype == np.float32
    np.testing.assert_allclose(r32.reachability(), r64.reachability(), rtol=1e-5)
    assert type(r32) is _vesk.OpticsResultF32 and type(r64) is _vesk.OpticsResultF64


# --- OPTICS edge cases --------------------------------------------------------------------------


def test_no_core_point():
    X = blobs(n=20)
    r = call("optics", X, 1e9, 21)
    np.testing.assert_array_equal(r.ordering(), np.arange(20))
    assert np.all(np.isinf(r.reachability())) and np.all(np.isnan(r.core_distance()))
    np.testing.assert_array_equal(r.predecessor(), -np.ones(20))
    np.testing.assert_array_equal(r.labels(), -np.ones(20))


def test_min_points_one_core_distance_is_zero():
    r = call("optics", blobs(n=20), 0.5, 1)
    np.testing.assert_array_equal(r.core_distance(), np.zeros(20))


def test_ties_go_to_the_smaller_index_and_keep_the_first_predecessor():
    # Points 1 and 2 both reach 1 from point 0; point 1 does not improve 2.
    X = np.array([[0.0, 0.0], [1.0, 0.0], [-1.0, 0.0], [0.0, 9.0]])
    r = call("optics", X, 2.0, 2, kind="vp")
    np.testing.assert_array_equal(r.ordering(), [0, 1, 2, 3])
    np.testing.assert_array_equal(r.reachability(), [np.inf, 1, 1, np.inf])
    np.testing.assert_array_equal(r.predecessor(), [-1, 0, 0, -1])
    np.testing.assert_array_equal(r.labels(), [0, 0, 0, -1])


def test_infinite_eps_labels_nothing():
    r = call("optics", blobs(n=40), np.inf, 3)
    np.testing.assert_array_equal(r.labels(), -np.ones(40))
    assert np.isinf(r.reachability()[r.ordering()[0]])
    assert np.all(np.isfinite(r.reachability()[r.ordering()[1:]]))


# --- the result classes -------------------------------------------------------------------------

READERS = [("ordering", np.int64), ("reachability", None), ("core_distance", None), ("predecessor", np.int64),
           ("labels", np.int64)]


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_readers_return_fresh_arrays_of_their_dtypes(dtype):
    X = blobs(n=50, dtype=dtype)
    r = call("optics", X, 0.8, 6)
    for name, kind in READERS:
        a = getattr(r, name)()
        assert a.dtype == (kind or dtype) and a.shape == (50,) and a.flags.writeable
        before = a.copy()
        a[:] = 7
        np.testing.assert_array_equal(getattr(r, name)(), before)
    # Starting points: +inf and no predecessor; non-core points: NaN.
    start = np.isinf(r.reachability())
    np.testing.assert_array_equal(start, r.predecessor() == -1)
    assert start[r.ordering()[0]]
    assert np.isnan(r.core_distance()).any() and not np.isnan(r.core_distance()).all()


def test_zero_rows_give_empty_arrays():
    E = np.zeros((0, 2))
    r = call("optics", E, 1.0, 3)
    for name, kind in READERS:
        a = getattr(r, name)()
        assert a.shape == (0,) and a.dtype == (kind or np.float64)
    assert r.extract_xi(0.1, 2).shape == (0,)


def test_class_shell():
    for cls, t in ((_vesk.OpticsResultF32, "f32"), (_vesk.OpticsResultF64, "f64")):
        assert cls.__doc__ == f"Pyclass wrapping OpticsResult<{t}>"
        with pytest.raises(TypeError):
            cls()
        assert cls.reachability.__doc__ == "Reachability distances in processing order index."
        assert cls.extract_xi.__text_signature__ == "($self, xi, min_points)"
        assert cls.labels.__text_signature__ == "($self)"
    r64 = call("optics", blobs(n=10), 1.0, 2)
    with pytest.raises(TypeError):
        _vesk.OpticsResultF32.ordering(r64)
    with pytest.raises(TypeError):
        _vesk.OpticsResultF64.extract_xi(object(), 0.1, 2)
    with pytest.raises(TypeError):
        r64.ordering(1)


# --- Xi extraction ------------------------------------------------------------------------------

WORKED = (np.arange(8), np.array([np.inf, 1, 1, 1, 10, 1, 1, 1]), np.arange(-1, 7))


@pytest.mark.parametrize("single", [False, True])
@pytest.mark.parametrize("plot, predecessor, xi, min_points, expected", [
    # the worked example: (0, 3), (4, 7), then (0, 7) labels nothing new
    (WORKED[1], WORKED[2], 0.1, 2, [0, 0, 0, 0, 1, 1, 1, 1]),
    # nested: the inner valley gets its id first, the outer one the rest
    ([np.inf, 5, 5, 5, 5, 5, 1, 1, 1, 5, 5, 5, 5], np.arange(-1, 12), 0.3, 2, [1] * 5 + [0] * 4 + [1] * 4),
    # two groups beyond eps: each starts at +inf
    ([np.inf, 1, 1, 1, np.inf, 2, 2, 2], [-1, 0, 1, 2, -1, 4, 5, 6], 0.1, 2, [0, 0, 0, 0, 1, 1, 1, 1]),
    # one point, min_points above n, min_points one
    ([np.inf], [-1], 0.5, 1, [-1]),
    (WORKED[1], WORKED[2], 0.1, 9, [-1] * 8),
    (WORKED[1], WORKED[2], 0.1, 1, None),
])
def test_xi_fixtures(single, plot, predecessor, xi, min_points, expected):
    plot = np.asarray(plot, dtype=np.float64)
    order = np.arange(len(plot))
    got = vt.optics_xi_labels(order, plot, np.asarray(predecessor), xi, min_points, single)
    want = reference_xi(order, plot, predecessor, xi, min_points, np.float32 if single else np.float64)
    np.testing.assert_array_equal(got, want)
    if expected is not None:
        np.testing.assert_array_equal(got, expected)


def test_xi_single_point_clusters_with_min_points_one():
    order, reach, pred = random_plot(np.random.default_rng(0), 62)
    got = vt.optics_xi_labels(order, reach, pred, 0.05, 1, False)
    assert (np.bincount(got[got >= 0]) == 1).any()


def random_plot(rng, n):
    values = rng.choice([1.0, 2.0, 3.0, 5.0, 8.0], size=n) * rng.choice([1.0, 1.0, 1.0 + rng.uniform()], size=n)
    values[rng.uniform(size=n) < 0.1] = np.inf
    values[0] = np.inf
    order = rng.permutation(n)
    reach = np.empty(n)
    reach[order] = values
    pred = np.full(n, -1)
    for i in range(1, n):
        if np.isfinite(values[i]):
            pred[order[i]] = order[rng.integers(0, i)]
    return order, reach, pred


@pytest.mark.parametrize("seed", range(40))
def test_xi_equals_the_reference_on_random_plots(seed):
    rng = np.random.default_rng(seed)
    order, reach, pred = random_plot(rng, int(rng.integers(2, 80)))
    xi = float(rng.choice([0.05, 0.2, 0.5, 0.9]))
    for min_points in (1, 2, 5):
        for single in (False, True):
            got = vt.optics_xi_labels(order, reach, pred, xi, min_points, single)
            want = reference_xi(order, reach, pred, xi, min_points, np.float32 if single else np.float64)
            np.testing.assert_array_equal(got, want)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_extract_xi_method_on_optics_results(dtype):
    X = blobs(n=180, seed=11, dtype=dtype)
    r = call("optics", X, 2.0, 5)
    for xi in (0.05, 0.3):
        got = r.extract_xi(xi, min_points=5)
        want = reference_xi(r.ordering(), r.reachability(), r.predecessor(), xi, 5, dtype)
        np.testing.assert_array_equal(got, want)
        assert got.dtype == np.int64 and got.max() >= 1


@pytest.mark.parametrize("cls, xi, min_points, text", [
    ("f64", 0.0, 2, "xi must be in"), ("f64", 1.0, 2, "xi must be in"), ("f64", float("nan"), 2, "xi must be in"),
    ("f64", -0.2, 2, "xi must be in"), ("f64", 1.5, 0, "xi must be in"), ("f64", 0.5, 0, "min_points must be greater than 0"),
    ("f32", 1e-50, 2, "xi must be in"), ("f32", 1 - 1e-10, 2, "xi must be in"), ("f64", 1 - 1e-10, 0, "min_points must"),
])
@pytest.mark.parametrize("rows", [0, 12])
def test_extract_xi_checks_are_panics(cls, xi, min_points, text, rows):
    X = blobs(n=12, dtype=np.float32 if cls == "f32" else np.float64)[:rows]
    r = call("optics", X, 1.0, 2)
    with pytest.raises(BaseException, match=text) as info:
        r.extract_xi(xi, min_points)
    assert type(info.value).__name__ == "PanicException"


def test_extract_xi_argument_errors():
    r = call("optics", blobs(n=12), 1.0, 2)
    with pytest.raises(TypeError, match="argument 'xi'"):
        r.extract_xi("a", 2)
    with pytest.raises(TypeError, match="argument 'min_points'"):
        r.extract_xi(0.1, 2.0)
    with pytest.raises(OverflowError):
        r.extract_xi(0.1, -1)
    with pytest.raises(TypeError, match="missing"):
        r.extract_xi(0.1)
