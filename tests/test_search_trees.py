"""SearchIndex built by the vantage-point and cover tree builders: knn and
radius_search against a brute force (the module's own metric, so ties are
exactly its ties) for every distance, against SciPy on tie-free data, the
precomputed variants, and the builder and query checks."""

import numpy as np
import pytest
from scipy.spatial.distance import cdist

from revuvu import _vesk
from test_search import METRICS, brute_knn, brute_radius, distances

# Distances that obey the triangle inequality: the trees' pruning is exact.
# The trees widen their bounds by the rounding of distances whose error is
# relative to the distance, so with those every tie is found; arccosine
# (acos of a rounded cosine) can be off by far more near zero angles, and a
# point tied with the k-th distance may then be missed.
TRUE_METRICS = ["euclidean", "manhattan", "chebyshev", "canberra", "arccosine", "clark"]
EXACT_TIES = ["euclidean", "manhattan", "chebyshev", "canberra", "clark"]
OTHER_METRICS = [m for m in METRICS if m not in TRUE_METRICS]
KINDS = ["vp_tree", "cover_tree"]
DTYPES = {"f32": np.float32, "f64": np.float64}


def build(kind, suffix, data, distance="euclidean", seed=None, precompute=None):
    return getattr(_vesk, f"build_{kind}_{suffix}")(data, distance, seed, precompute)


@pytest.fixture(scope="module")
def dup_data():
    """Small positive integer points: duplicate rows and many equal distances."""
    rng = np.random.default_rng(3)
    data = rng.integers(1, 4, size=(60, 3)).astype(np.float64)
    data[7] = data[20]
    data[41] = data[20]
    return data


def sort_hits(index_list, distance_list):
    return sorted(zip(distance_list.tolist(), index_list.tolist()))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("suffix", DTYPES)
@pytest.mark.parametrize("metric", TRUE_METRICS)
@pytest.mark.parametrize("precompute", [None, 4])
class TestExactForMetrics:
    def test_knn(self, dup_data, kind, suffix, metric, precompute):
        X = dup_data.astype(DTYPES[suffix])
        index = build(kind, suffix, X, metric, precompute=precompute)
        D = distances(X, X, metric, DTYPES[suffix])
        for k, exclude_self in [(1, False), (5, False), (5, True), (70, False)]:
            idx, dist = index.knn(X, X, metric, k, exclude_self)
            bidx, bdist = brute_knn(D, k, exclude_self)
            if metric in EXACT_TIES:
                np.testing.assert_array_equal(idx, bidx)
                np.testing.assert_array_equal(dist, bdist)
            else:
                np.testing.assert_allclose(dist, bdist, rtol=1e-5)
                rows = np.arange(len(X))[:, None]
                np.testing.assert_allclose(D[rows, np.maximum(idx, 0)][idx >= 0], dist[idx >= 0], rtol=1e-6)

    def test_radius(self, dup_data, kind, suffix, metric, precompute):
        X = dup_data.astype(DTYPES[suffix])
        index = build(kind, suffix, X, metric, precompute=precompute)
        D = distances(X, X, metric, DTYPES[suffix])
        radius = float(np.median(D))
        for exclude_self in (False, True):
            li, ld = index.radius_search(X, X, metric, radius, exclude_self)
            expected = brute_radius(D, radius, exclude_self)
            for r, (i, d) in enumerate(zip(li, ld)):
                assert np.all(np.diff(d) >= 0)  # by distance
                hits = sort_hits(i, d)
                if metric in EXACT_TIES:
                    assert hits == sorted((float(D[r, j]), j) for j in expected[r])
                else:  # a point at exactly the radius may be lost to rounding
                    inside = {j for j in expected[r] if D[r, j] < radius * (1 - 1e-5)}
                    assert inside <= {j for _, j in hits} <= set(expected[r])


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("metric", OTHER_METRICS)
def test_other_distances_give_true_distances_of_a_subset(dup_data, kind, metric):
    """Pruning assumes the triangle inequality, so these may miss points,
    but whatever they return is measured right and within the radius."""
    X = dup_data
    index = build(kind, "f64", X, metric)
    D = distances(X, X, metric, np.float64)
    idx, dist = index.knn(X, X, metric, 5, False)
    for r in range(len(X)):
        found = idx[r][idx[r] >= 0]
        np.testing.assert_array_equal(dist[r][: len(found)], D[r, found])
        assert np.all(np.diff(dist[r][: len(found)]) >= 0)
    radius = float(np.nanmedian(D))
    li, ld = index.radius_search(X, X, metric, radius, False)
    for r, (i, d) in enumerate(zip(li, ld)):
        np.testing.assert_array_equal(d, D[r, i])
        assert np.all(d <= radius) and len(set(i.tolist())) == len(i)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("metric, scipy_name", [("euclidean", "euclidean"), ("manhattan", "cityblock"),
                                                ("chebyshev", "chebyshev"), ("canberra", "canberra")])
def test_like_scipy_on_tie_free_data(kind, metric, scipy_name):
    rng = np.random.default_rng(11)
    X = rng.normal(size=(2000, 6))
    Q = rng.normal(size=(50, 6))
    index = build(kind, "f64", X, metric, seed=5)
    D = cdist(Q, X, scipy_name)
    idx, dist = index.knn(X, Q, metric, 10, False)
    np.testing.assert_array_equal(idx, np.argsort(D, axis=1)[:, :10])
    np.testing.assert_allclose(dist, np.sort(D, axis=1)[:, :10], rtol=1e-12)
    radius = float(np.quantile(D, 0.01))
    li, ld = index.radius_search(X, Q, metric, radius, False)
    for r, i in enumerate(li):
        assert sorted(i.tolist()) == np.nonzero(D[r] <= radius)[0].tolist()


@pytest.mark.parametrize("kind", KINDS)
class TestEdgeCases:
    def test_one_point(self, kind):
        X = np.array([[1.0, 2.0]])
        index = build(kind, "f64", X)
        idx, dist = index.knn(X, np.array([[4.0, 6.0]]), "euclidean", 3, False)
        np.testing.assert_array_equal(idx, [[0, -1, -1]])
        np.testing.assert_array_equal(dist, [[5.0, np.inf, np.inf]])
        li, ld = index.radius_search(X, np.array([[4.0, 6.0]]), "euclidean", 5.0, False)
        assert li[0].tolist() == [0] and ld[0].tolist() == [5.0]
        li, _ = index.radius_search(X, np.array([[4.0, 6.0]]), "euclidean", np.nextafter(5.0, 0), False)
        assert li[0].tolist() == []

    def test_all_rows_equal(self, kind):
        X = np.ones((30, 4))
        index = build(kind, "f64", X)
        idx, dist = index.knn(X, X[:1], "euclidean", 3, False)
        np.testing.assert_array_equal(idx, [[0, 1, 2]])
        li, _ = index.radius_search(X, X[:1], "euclidean", 0.0, False)
        assert sorted(li[0].tolist()) == list(range(30))

    @pytest.mark.parametrize("radius", [-1.0, float("nan")])
    def test_radius_below_every_distance(self, dup_data, kind, radius):
        index = build(kind, "f64", dup_data)
        li, _ = index.radius_search(dup_data, dup_data[:3], "euclidean", radius, False)
        assert [i.tolist() for i in li] == [[], [], []]

    def test_k_zero(self, dup_data, kind):
        idx, dist = build(kind, "f64", dup_data).knn(dup_data, dup_data[:2], "euclidean", 0, False)
        assert idx.shape == (2, 0) and dist.shape == (2, 0)

    def test_seed_changes_nothing_in_the_answers(self, dup_data, kind):
        answers = [build(kind, "f64", dup_data, seed=s).knn(dup_data, dup_data, "euclidean", 4, False)
                   for s in (None, 0, 12345)]
        for idx, dist in answers[1:]:
            np.testing.assert_array_equal(idx, answers[0][0])
            np.testing.assert_array_equal(dist, answers[0][1])

    def test_absent_seed_is_seed_zero(self, dup_data, kind):
        """Equal distances of a range list come in the order of the tree's
        search, so the order shows which tree was built."""
        def orders(seed):
            li, _ = build(kind, "f64", dup_data, seed=seed).radius_search(dup_data, dup_data, "euclidean", 1.5, False)
            return [i.tolist() for i in li]
        assert orders(None) == orders(0)

    def test_nan_rows_hide_no_other_point(self, kind):
        """Rows with a NaN coordinate (the cover tree's root among them)
        never appear, and every other point is still found."""
        rng = np.random.default_rng(2)
        X = rng.random((60, 3))
        bad = [0, 10, 33, 59]
        X[bad, 1] = np.nan
        good = [r for r in range(60) if r not in bad]
        index = build(kind, "f64", X)
        D = cdist(X, X)
        idx, dist = index.knn(X, X[good], "euclidean", 3, False)
        np.testing.assert_array_equal(idx, np.array(good)[np.argsort(D[np.ix_(good, good)], axis=1)[:, :3]])
        li, _ = index.radius_search(X, X[good], "euclidean", 0.3, False)
        for r, i in zip(good, li):
            assert sorted(i.tolist()) == np.nonzero(D[r] <= 0.3)[0].tolist()

    @pytest.mark.parametrize("suffix, X", [
        ("f64", np.array([[0.0, 0.0], [np.inf, 0.0], [1.0, 2.0], [3.0, 1.0]])),
        # finite float32 rows whose distances overflow to infinity
        ("f32", np.array([[0.0, 0.0], [3e38, 0.0], [-3e38, 0.0], [1.0, 2.0], [3.0, 1.0]], dtype=np.float32)),
    ])
    def test_infinite_distances(self, kind, suffix, X):
        """Rows at an infinite distance from the others build promptly and
        are still found."""
        index = build(kind, suffix, X)
        idx, dist = index.knn(X, X[:1], "euclidean", len(X), False)
        D = distances(X[:1], X, "euclidean", X.dtype)[0]
        assert sorted(idx[0].tolist()) == list(range(len(X)))
        np.testing.assert_array_equal(dist[0], np.sort(D))

    def test_aliases_of_the_build_distance_pass(self, dup_data, kind):
        index = build(kind, "f64", dup_data, "cityblock")
        a = index.knn(dup_data, dup_data, "L1", 3, False)
        b = index.knn(dup_data, dup_data, "manhattan", 3, False)
        np.testing.assert_array_equal(a[0], b[0])

    @pytest.mark.parametrize("method", ["knn", "radius_search"])
    def test_another_distance_than_the_build_is_refused(self, dup_data, kind, method):
        index = build(kind, "f64", dup_data, "euclidean")
        with pytest.raises(ValueError, match="built with distance 'euclidean' and cannot answer queries with "
                                             "distance 'cosine'"):
            getattr(index, method)(dup_data, dup_data, "cosine", 3, False)

    def test_other_data_shape_is_refused(self, dup_data, kind):
        index = build(kind, "f64", dup_data)
        with pytest.raises(ValueError, match=r"data has shape \(59, 3\) but the index was built on data of shape"):
            index.knn(dup_data[:-1], dup_data, "euclidean", 3, False)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("suffix", DTYPES)
class TestBuilderChecks:
    def test_no_rows(self, kind, suffix):
        with pytest.raises(BaseException, match="Data set must contain at least one point.") as info:
            build(kind, suffix, np.zeros((0, 3), dtype=DTYPES[suffix]))
        assert type(info.value).__name__ == "PanicException"

    def test_wrong_element_type(self, kind, suffix):
        other = np.float64 if suffix == "f32" else np.float32
        with pytest.raises(TypeError, match="argument 'data': "):
            build(kind, suffix, np.zeros((3, 3), dtype=other))

    def test_unknown_distance(self, kind, suffix):
        with pytest.raises(ValueError, match="unknown distance 'nope'"):
            build(kind, suffix, np.zeros((3, 3), dtype=DTYPES[suffix]), "nope")

    @pytest.mark.parametrize("name", ["seed", "precompute"])
    def test_non_integer_arguments(self, kind, suffix, name):
        X = np.zeros((3, 3), dtype=DTYPES[suffix])
        with pytest.raises(TypeError, match=f"argument '{name}': "):
            getattr(_vesk, f"build_{kind}_{suffix}")(X, **{name: 1.5})
        with pytest.raises(OverflowError):
            getattr(_vesk, f"build_{kind}_{suffix}")(X, **{name: -1})


@pytest.mark.parametrize("suffix", DTYPES)
def test_cover_tree_needs_columns(suffix):
    for shape in [(3, 0), (0, 0)]:
        with pytest.raises(BaseException, match="intrinsic_dim must be positive finite"):
            _vesk.build_cover_tree_f64(np.zeros(shape)) if suffix == "f64" else \
                _vesk.build_cover_tree_f32(np.zeros(shape, dtype=np.float32))


def test_strided_data_is_accepted():
    rng = np.random.default_rng(4)
    X = rng.random((80, 10))
    view = X[::2, ::3]
    for kind in KINDS:
        index = build(kind, "f64", view)
        idx, _ = index.knn(np.ascontiguousarray(view), view, "euclidean", 4, False)
        np.testing.assert_array_equal(idx, np.argsort(cdist(view, view), axis=1)[:, :4])


@pytest.mark.parametrize("suffix", DTYPES)
@pytest.mark.parametrize("seed", [0, 7, 2**63 + 5])
@pytest.mark.parametrize("n, d", [(60, 3), (200, 2), (7, 1)])
def test_range_order_shows_the_built_tree(suffix, seed, n, d):
    """Equal distances of a range list keep the order of the search, which
    follows the tree: the lists are compared with the order of trees built
    by a pure-Python construction (Manhattan distances on small integers are
    exact in both)."""
    from search_tree_reference import cover_order, range_order, vp_positions

    X = np.random.default_rng(n + d).integers(0, 4, size=(n, d)).astype(np.float64)
    X[n // 2] = X[1]
    D = np.abs(X[:, None, :] - X[None, :, :]).sum(axis=2)
    dist = lambda a, b: float(D[a, b])  # noqa: E731
    orders = {"vp_tree": vp_positions(n, dist, seed), "cover_tree": cover_order(n, d, dist)}
    Xs = X.astype(DTYPES[suffix])
    for kind, order in orders.items():
        index = build(kind, suffix, Xs, "manhattan", seed=seed)
        for radius in (1.0, 3.0):
            li, _ = index.radius_search(Xs, Xs, "manhattan", radius, False)
            assert [i.tolist() for i in li] == [range_order(order, D[r], radius) for r in range(n)], kind


def grid_case(seed, step, dtype, d=3):
    """The 3**d cube of a grid plus random grid points around it, and grid
    queries. With step 1 many distances are exactly equal; with step 0.1
    they are equal but for rounding, which the computed distances may or
    may not keep. Either way a tree bound built from rounded distances
    lands an ulp beside the k-th distance or the radius."""
    rng = np.random.default_rng(seed)
    cube = np.array(np.meshgrid(*[[-1, 0, 1]] * d)).reshape(d, -1).T
    X = (np.vstack([cube, rng.integers(-3, 4, size=(60, d))]) * step).astype(dtype)
    rng.shuffle(X)
    Q = (rng.integers(-2, 3, size=(20, d)) * step).astype(dtype)
    return X, Q


# The distances whose rounding error is a small multiple of the rounding
# unit relative to the distance itself.
ROUNDED_METRICS = ["euclidean", "manhattan", "chebyshev", "canberra", "clark"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("suffix", DTYPES)
@pytest.mark.parametrize("metric", ROUNDED_METRICS)
@pytest.mark.parametrize("step", [1.0, 0.1])
class TestTiesOnGrids:
    """Every point tied with the k-th distance and every point at exactly
    the radius is found, however rounding places the trees' bounds."""

    SEEDS = [0, 3, 21, 22]

    def test_knn(self, kind, suffix, metric, step):
        for seed in self.SEEDS:
            X, Q = grid_case(seed, step, DTYPES[suffix])
            index = build(kind, suffix, X, metric, seed=seed)
            D = distances(Q, X, metric, DTYPES[suffix])
            for k in (1, 5, 20, 27):
                idx, dist = index.knn(X, Q, metric, k, False)
                bidx, bdist = brute_knn(D, k, False)
                np.testing.assert_array_equal(idx, bidx, err_msg=f"seed {seed}, k {k}")
                np.testing.assert_array_equal(dist, bdist)

    def test_radius_at_grid_distances(self, kind, suffix, metric, step):
        for seed in self.SEEDS:
            X, Q = grid_case(seed, step, DTYPES[suffix])
            index = build(kind, suffix, X, metric, seed=seed)
            D = distances(Q, X, metric, DTYPES[suffix])
            for radius in np.unique(D[D > 0])[:6].tolist():
                li, ld = index.radius_search(X, Q, metric, radius, False)
                expected = brute_radius(D, radius, False)
                for r, (i, d) in enumerate(zip(li, ld)):
                    assert sort_hits(i, d) == sorted((float(D[r, j]), j) for j in expected[r]), (seed, radius, r)
