"""SearchIndex built by the linear-scan and k-d tree builders: knn and
radius_search against a brute force sorted by (distance, index), against
SciPy on tie-free data, and the argument and input checks."""

import itertools
import math

import numpy as np
import pytest
from scipy.spatial import cKDTree
from scipy.spatial.distance import cdist

from revuvu import _vesk

METRICS = [
    "euclidean", "sqeuclidean", "manhattan", "chebyshev", "cosine", "arccosine", "canberra", "braycurtis",
    "hellinger", "clark", "chi", "chi_squared", "jensen_shannon", "jeffrey", "histogram_intersection",
]
KD_METRICS = ["euclidean", "sqeuclidean", "manhattan"]
DTYPES = {"f32": np.float32, "f64": np.float64}


def build(kind, suffix, data, distance, precompute=None):
    builder = getattr(_vesk, f"build_{kind}_{suffix}")
    return builder(data, distance, precompute)


def distances(query, data, distance, dtype):
    """Distances from every query row to every data row, computed by the
    module's own metric (so ties are exactly the module's ties)."""
    both = np.vstack([query, data]).astype(dtype)
    full = getattr(_vesk, f"_compute_pairwise_distances_{'f32' if dtype == np.float32 else 'f64'}")(both, distance)
    return full[: len(query), len(query):]


def order_key(d, j):
    return (1 if math.isnan(d) else 0, 0.0 if math.isnan(d) else float(d), j)


def brute_lists(D, k_query, exclude_self):
    """Per query row: every point at or below the k_query-th distance, by
    (distance, index), less the row's own index when asked."""
    out = []
    for r, row in enumerate(D):
        order = sorted(range(len(row)), key=lambda j: order_key(row[j], j))
        if k_query == 0:
            lst = []
        elif k_query >= len(order):
            lst = order
        else:
            kth = row[order[k_query - 1]]
            lst = [j for j in order if row[j] <= kth]
        if exclude_self:
            lst = [j for j in lst if j != r]
        out.append(lst)
    return out


def brute_knn(D, k, exclude_self):
    lists = brute_lists(D, k + 1 if exclude_self else k, exclude_self)
    idx = np.full((len(D), k), -1, dtype=np.int64)
    dist = np.full((len(D), k), np.inf, dtype=D.dtype)
    for r, lst in enumerate(lists):
        m = min(k, len(lst))
        idx[r, :m] = lst[:m]
        dist[r, :m] = D[r, lst[:m]]
    return idx, dist


def brute_radius(D, radius, exclude_self):
    out = []
    for r, row in enumerate(D):
        hits = [j for j in range(len(row)) if row[j] <= radius and not (exclude_self and j == r)]
        out.append(sorted(hits, key=lambda j: (float(row[j]), j)))
    return out


@pytest.fixture(scope="module")
def tie_data():
    """Small non-negative integer points: duplicates and many equal distances."""
    rng = np.random.default_rng(1)
    data = rng.integers(0, 3, size=(40, 3)).astype(np.float64)
    data[5] = data[17]
    data[30] = data[17]
    return data


def cases():
    for suffix in DTYPES:
        for metric in METRICS:
            yield "linear_scan", suffix, metric
        for metric in KD_METRICS:
            yield "kd_tree", suffix, metric


@pytest.mark.parametrize("kind, suffix, metric", list(cases()))
@pytest.mark.parametrize("precompute", [None, 3])
class TestAgainstBruteForce:
    def test_knn_self_query(self, tie_data, kind, suffix, metric, precompute):
        dtype = DTYPES[suffix]
        data = tie_data.astype(dtype)
        index = build(kind, suffix, data, metric, precompute)
        D = distances(data, data, metric, dtype)
        for k in (1, 4, 45):
            for exclude_self in (False, True):
                idx, dist = index.knn(data, data, metric, k, exclude_self)
                ref_idx, ref_dist = brute_knn(D, k, exclude_self)
                assert idx.dtype == np.int64 and dist.dtype == dtype
                np.testing.assert_array_equal(idx, ref_idx)
                np.testing.assert_array_equal(dist, ref_dist)

    def test_knn_separate_query(self, tie_data, kind, suffix, metric, precompute):
        dtype = DTYPES[suffix]
        data = tie_data.astype(dtype)
        query = np.random.default_rng(2).integers(0, 3, size=(25, 3)).astype(dtype)
        index = build(kind, suffix, data, metric, precompute)
        D = distances(query, data, metric, dtype)
        for exclude_self in (False, True):
            idx, dist = index.knn(data, query, metric, 3, exclude_self)
            ref_idx, ref_dist = brute_knn(D, 3, exclude_self)
            np.testing.assert_array_equal(idx, ref_idx)
            np.testing.assert_array_equal(dist, ref_dist)

    def test_radius(self, tie_data, kind, suffix, metric, precompute):
        dtype = DTYPES[suffix]
        data = tie_data.astype(dtype)
        index = build(kind, suffix, data, metric, precompute)
        D = distances(data, data, metric, dtype)
        radius = float(np.median(D))
        for exclude_self in (False, True):
            idx_list, dist_list = index.radius_search(data, data, metric, radius, exclude_self)
            expected = brute_radius(D, dtype(radius), exclude_self)
            assert len(idx_list) == len(data)
            for r, (idx, dist) in enumerate(zip(idx_list, dist_list)):
                assert idx.dtype == np.int64 and dist.dtype == dtype
                assert list(idx) == expected[r]
                np.testing.assert_array_equal(dist, D[r, expected[r]])


class TestAgainstScipy:
    """Tie-free random data: the strongest check of the distances."""

    @pytest.fixture(scope="class")
    @classmethod
    def points(cls):
        rng = np.random.default_rng(9)
        return rng.random((300, 4)), rng.random((50, 4))

    @pytest.mark.parametrize("metric, p", [("euclidean", 2), ("manhattan", 1)])
    @pytest.mark.parametrize("kind", ["kd_tree", "linear_scan"])
    def test_knn_and_radius_like_ckdtree(self, points, metric, p, kind):
        data, query = points
        index = build(kind, "f64", data, metric)
        ref_dist, ref_idx = cKDTree(data).query(query, 7, p=p)
        idx, dist = index.knn(data, query, metric, 7, False)
        np.testing.assert_array_equal(idx, ref_idx)
        np.testing.assert_allclose(dist, ref_dist, rtol=1e-12)
        hits, _ = index.radius_search(data, query, metric, 0.3, False)
        for got, ref in zip(hits, cKDTree(data).query_ball_point(query, 0.3, p=p)):
            assert set(got) == set(ref)

    @pytest.mark.parametrize(
        "metric, scipy_name",
        [("sqeuclidean", "sqeuclidean"), ("chebyshev", "chebyshev"), ("cosine", "cosine"),
         ("canberra", "canberra"), ("braycurtis", "braycurtis")],
    )
    def test_linear_scan_like_cdist(self, points, metric, scipy_name):
        data, query = points
        D = cdist(query, data, scipy_name)
        ref_idx = np.argsort(D, axis=1, kind="stable")[:, :5]
        idx, dist = build("linear_scan", "f64", data, metric).knn(data, query, metric, 5, False)
        np.testing.assert_array_equal(idx, ref_idx)
        np.testing.assert_allclose(dist, np.take_along_axis(D, ref_idx, 1), rtol=1e-10)

    def test_kd_tree_sqeuclidean_like_ckdtree(self, points):
        data, query = points
        ref_dist, ref_idx = cKDTree(data).query(query, 4)
        idx, dist = build("kd_tree", "f64", data, "sqeuclidean").knn(data, query, "sqeuclidean", 4, False)
        np.testing.assert_array_equal(idx, ref_idx)
        np.testing.assert_allclose(dist, ref_dist**2, rtol=1e-12)

    def test_kd_tree_other_distance_than_build_is_exact(self, points):
        data, query = points
        index = build("kd_tree", "f64", data, "euclidean")
        ref_dist, ref_idx = cKDTree(data).query(query, 5, p=1)
        idx, dist = index.knn(data, query, "manhattan", 5, False)
        np.testing.assert_array_equal(idx, ref_idx)
        np.testing.assert_allclose(dist, ref_dist, rtol=1e-12)

    def test_larger_kd_tree_all_points(self):
        data = np.random.default_rng(4).random((3000, 3))
        ref_dist, ref_idx = cKDTree(data).query(data, 6)
        idx, dist = build("kd_tree", "f64", data, "euclidean").knn(data, data, "euclidean", 5, True)
        np.testing.assert_array_equal(idx, ref_idx[:, 1:])
        np.testing.assert_allclose(dist, ref_dist[:, 1:], rtol=1e-12)

    @pytest.mark.parametrize("nq", [5, 20, 200])
    def test_changed_data_values_are_searched(self, nq):
        # The call's data, not the build copy, gives the coordinates, for
        # small and large batches alike.
        rng = np.random.default_rng(8)
        data = rng.random((200, 3))
        moved = data + rng.normal(0, 1e-2, data.shape)
        index = build("kd_tree", "f64", data, "euclidean")
        ref_dist, ref_idx = cKDTree(moved).query(moved[:nq], 4)
        idx, dist = index.knn(moved, moved[:nq], "euclidean", 4, False)
        np.testing.assert_array_equal(idx, ref_idx)
        np.testing.assert_allclose(dist, ref_dist, rtol=1e-12)
        hits, _ = index.radius_search(moved, moved[:nq], "euclidean", 0.2, False)
        for got, ref in zip(hits, cKDTree(moved).query_ball_point(moved[:nq], 0.2)):
            assert sorted(got) == sorted(ref)


KINDS = ["linear_scan", "kd_tree"]


class TestShapesAndPadding:
    @pytest.mark.parametrize("kind", KINDS)
    @pytest.mark.parametrize("exclude_self", [False, True])
    def test_k_zero(self, kind, exclude_self):
        data = np.eye(3)
        idx, dist = build(kind, "f64", data, "euclidean").knn(data, data, "euclidean", 0, exclude_self)
        assert idx.shape == (3, 0) and dist.shape == (3, 0)

    @pytest.mark.parametrize("kind", KINDS)
    def test_no_query_rows(self, kind):
        data = np.eye(3)
        index = build(kind, "f64", data, "euclidean")
        idx, dist = index.knn(data, np.empty((0, 3)), "euclidean", 4, False)
        assert idx.shape == (0, 4) and dist.shape == (0, 4)
        assert index.radius_search(data, np.empty((0, 3)), "euclidean", 1.0, False) == ([], [])

    @pytest.mark.parametrize("kind", KINDS)
    def test_k_above_n_pads(self, kind):
        data = np.arange(5, dtype=np.float64).reshape(5, 1)
        index = build(kind, "f64", data, "euclidean")
        idx, dist = index.knn(data, data, "euclidean", 8, False)
        assert list(idx[2]) == [2, 1, 3, 0, 4, -1, -1, -1]
        assert list(dist[2]) == [0, 1, 1, 2, 2, np.inf, np.inf, np.inf]
        idx, dist = index.knn(data, data, "euclidean", 8, True)
        assert list(idx[2]) == [1, 3, 0, 4, -1, -1, -1, -1]

    def test_empty_kd_tree(self):
        data = np.empty((0, 3))
        index = _vesk.build_kd_tree_f64(data)
        idx, dist = index.knn(data, np.zeros((2, 3)), "euclidean", 2, False)
        assert (idx == -1).all() and np.isinf(dist).all()

    @pytest.mark.parametrize("kind", KINDS)
    def test_duplicate_rows_exclude_only_self(self, kind):
        data = np.array([[1.0, 2.0], [1.0, 2.0], [5.0, 5.0]])
        idx, dist = build(kind, "f64", data, "euclidean").knn(data, data, "euclidean", 1, True)
        assert list(idx[:, 0]) == [1, 0, 0]
        assert list(dist[:2, 0]) == [0.0, 0.0]

    @pytest.mark.parametrize("kind", KINDS)
    def test_ties_beyond_k_are_cut_by_index(self, kind):
        data = np.array([[1.0], [2.0], [-2.0], [2.0]])
        query = np.array([[0.0]])
        idx, _ = build(kind, "f64", data, "euclidean").knn(data, query, "euclidean", 2, False)
        assert list(idx[0]) == [0, 1]

    @pytest.mark.parametrize("kind", KINDS)
    def test_exclude_self_with_separate_query(self, kind):
        data = np.array([[0.0], [1.0], [2.0], [3.0]])
        query = np.array([[0.1], [10.0]])
        index = build(kind, "f64", data, "euclidean")
        idx, _ = index.knn(data, query, "euclidean", 2, True)
        # row 0 loses point 0; row 1 has no point 1 among its nearest
        assert list(idx[0]) == [1, 2]
        assert list(idx[1]) == [3, 2]

    @pytest.mark.parametrize("kind", KINDS)
    def test_layout_does_not_matter(self, kind):
        rng = np.random.default_rng(6)
        data = rng.random((60, 4))
        query = rng.random((9, 8))[:, ::2]
        index = build(kind, "f64", data, "euclidean")
        ref = index.knn(data, np.ascontiguousarray(query), "euclidean", 3, False)
        got = index.knn(np.asfortranarray(data), query, "euclidean", 3, False)
        np.testing.assert_array_equal(got[0], ref[0])
        np.testing.assert_array_equal(got[1], ref[1])

    @pytest.mark.parametrize("kind", KINDS)
    def test_results_are_fresh_writeable_arrays(self, kind):
        data = np.eye(3)
        idx, dist = build(kind, "f64", data, "euclidean").knn(data, data, "euclidean", 2, False)
        assert idx.flags.c_contiguous and idx.flags.writeable and idx.flags.owndata is not None
        idx[0, 0] = 99
        assert build(kind, "f64", data, "euclidean").knn(data, data, "euclidean", 2, False)[0][0, 0] == 0


class TestRadius:
    @pytest.mark.parametrize("kind", KINDS)
    @pytest.mark.parametrize(
        "radius, expected",
        [(1.0, [0, 1, 2]), (0.0, [0]), (-1.0, []), (math.nan, []), (math.inf, [0, 1, 2, 3])],
    )
    def test_bounds(self, kind, radius, expected):
        data = np.array([[0.0], [1.0], [-1.0], [4.0]])
        idx, dist = build(kind, "f64", data, "euclidean").radius_search(data, data[:1], "euclidean", radius, False)
        assert list(idx[0]) == expected
        assert idx[0].dtype == np.int64 and dist[0].dtype == np.float64

    def test_negative_zero(self):
        data = np.array([[0.0], [1.0]])
        kd = build("kd_tree", "f64", data, "euclidean").radius_search(data, data[:1], "euclidean", -0.0, False)
        ls = build("linear_scan", "f64", data, "euclidean").radius_search(data, data[:1], "euclidean", -0.0, False)
        assert list(kd[0][0]) == [] and list(ls[0][0]) == [0]

    @pytest.mark.parametrize("kind", KINDS)
    def test_float32_radius_is_rounded(self, kind):
        data = np.array([[0.0], [0.1]], dtype=np.float32)
        idx, _ = build(kind, "f32", data, "manhattan").radius_search(data, data[:1], "manhattan", 0.1, False)
        assert list(idx[0]) == [0, 1]


class TestNaN:
    @pytest.mark.parametrize("kind", KINDS)
    def test_nan_rows_rank_last_and_are_never_hits(self, kind):
        data = np.array([[0.0, 0.0], [np.nan, 1.0], [1.0, 0.0], [2.0, 0.0], [np.nan, np.nan]])
        index = build(kind, "f64", data, "euclidean")
        idx, dist = index.knn(data, data[:1], "euclidean", 5, False)
        assert list(idx[0, :3]) == [0, 2, 3]
        assert sorted(idx[0, 3:]) == [1, 4] and np.isnan(dist[0, 3:]).all()
        idx, dist = index.knn(data, data[:1], "euclidean", 2, False)
        assert list(idx[0]) == [0, 2]
        hits, _ = index.radius_search(data, data[:1], "euclidean", math.inf, False)
        assert list(hits[0]) == [0, 2, 3]


class TestPrecompute:
    @pytest.mark.parametrize("kind", KINDS)
    @pytest.mark.parametrize("precompute", [0, 1, 2, 100])
    def test_lists_variant_answers_like_plain(self, tie_data, kind, precompute):
        plain = build(kind, "f64", tie_data, "manhattan")
        lists = build(kind, "f64", tie_data, "manhattan", precompute)
        for k in (1, 3):
            a = plain.knn(tie_data, tie_data, "manhattan", k, True)
            b = lists.knn(tie_data, tie_data, "manhattan", k, True)
            np.testing.assert_array_equal(a[0], b[0])
            np.testing.assert_array_equal(a[1], b[1])

    def test_linear_scan_lists_use_the_call_distance(self, tie_data):
        index = build("linear_scan", "f64", tie_data, "euclidean", 2)
        D = distances(tie_data, tie_data, "chebyshev", np.float64)
        idx, _ = index.knn(tie_data, tie_data, "chebyshev", 3, False)
        np.testing.assert_array_equal(idx, brute_knn(D, 3, False)[0])

    @pytest.mark.parametrize("kind", KINDS)
    def test_precompute_argument_errors(self, kind):
        builder = getattr(_vesk, f"build_{kind}_f64")
        with pytest.raises(OverflowError):
            builder(np.eye(2), None, -1)
        with pytest.raises(TypeError, match="^argument 'precompute': "):
            builder(np.eye(2), "euclidean", 1.5)


class TestInputChecks:
    @pytest.mark.parametrize("kind, precompute", [("linear_scan", None), ("linear_scan", 2), ("kd_tree", None),
                                                  ("kd_tree", 2)])
    def test_query_columns_must_match_data(self, kind, precompute):
        data = np.eye(4)
        index = build(kind, "f64", data, "euclidean", precompute)
        for query in (np.ones((2, 3)), np.ones((2, 5))):
            with pytest.raises(ValueError, match="query has"):
                index.knn(data, query, "euclidean", 1, False)
            with pytest.raises(ValueError, match="query has"):
                index.radius_search(data, query, "euclidean", 1.0, False)

    @pytest.mark.parametrize("kind, precompute", [("linear_scan", 2), ("kd_tree", None), ("kd_tree", 2)])
    @pytest.mark.parametrize("shape", [(3, 4), (5, 4), (4, 3)])
    def test_data_must_have_the_build_shape(self, kind, precompute, shape):
        index = build(kind, "f64", np.eye(4), "euclidean", precompute)
        other = np.ones(shape)
        with pytest.raises(ValueError, match="index was built on data of shape \\(4, 4\\)"):
            index.knn(other, other[:1], "euclidean", 1, False)

    def test_plain_linear_scan_scans_any_data(self):
        index = build("linear_scan", "f64", np.eye(4), "euclidean")
        idx, _ = index.knn(np.arange(6.0).reshape(6, 1), np.array([[4.9]]), "not a metric", 1, False)
        assert list(idx[0]) == [5]

    @pytest.mark.parametrize("kind, precompute", [("linear_scan", 2), ("kd_tree", None)])
    def test_distance_name_is_parsed(self, kind, precompute):
        data = np.eye(3)
        index = build(kind, "f64", data, "euclidean", precompute)
        with pytest.raises(ValueError):
            index.knn(data, data, "not a metric", 1, False)
        assert index.knn(data, data, "L2", 1, False)[0].shape == (3, 1)
        assert index.knn(data, data, "Euclidean", 1, False)[0].shape == (3, 1)

    def test_kd_tree_refuses_other_metrics(self):
        data = np.eye(3)
        msg = "KdTree does not support distance 'cosine'; supported: euclidean, sqeuclidean, manhattan"
        with pytest.raises(ValueError, match=f"^{msg}$"):
            _vesk.build_kd_tree_f64(data, "Cosine")
        index = _vesk.build_kd_tree_f64(data)
        with pytest.raises(ValueError, match=f"^{msg}$"):
            index.knn(data, data, "cosine", 1, False)

    @pytest.mark.parametrize("kind", KINDS)
    @pytest.mark.parametrize(
        "bad", [np.eye(3, dtype=np.float32), np.eye(3, dtype=np.int64), np.ones(3), [[1.0, 0.0, 0.0]]]
    )
    def test_arrays_of_the_wrong_kind(self, kind, bad):
        data = np.eye(3)
        index = build(kind, "f64", data, "euclidean")
        with pytest.raises(TypeError, match="is not an instance of 'ndarray'"):
            index.knn(bad, data, "euclidean", 1, False)
        with pytest.raises(TypeError, match="is not an instance of 'ndarray'"):
            index.knn(data, bad, "euclidean", 1, False)

    @pytest.mark.parametrize("kind", KINDS)
    def test_argument_conversions(self, kind):
        data = np.eye(3)
        index = build(kind, "f64", data, "euclidean")
        with pytest.raises(TypeError, match="^argument 'k': "):
            index.knn(data, data, "euclidean", 1.5, False)
        with pytest.raises(OverflowError):
            index.knn(data, data, "euclidean", -1, False)
        with pytest.raises(TypeError, match="^argument 'distance': "):
            index.knn(data, data, 3, 1, False)
        with pytest.raises(TypeError, match="^argument 'exclude_self': "):
            index.knn(data, data, "euclidean", 1, 1)
        with pytest.raises(TypeError, match="^argument 'radius': "):
            index.radius_search(data, data, "euclidean", "x", False)
        assert index.knn(data=data, query=data, distance="euclidean", k=1, exclude_self=np.bool_(True))[0].shape == (3, 1)

    @pytest.mark.huge_alloc
    @pytest.mark.parametrize("kind", KINDS)
    def test_huge_k_fails_cleanly(self, kind):
        data = np.eye(3)
        index = build(kind, "f64", data, "euclidean")
        with pytest.raises(RuntimeError, match="^worker thread panicked$"):
            index.knn(data, data, "euclidean", 2**64 - 1, True)
        with pytest.raises(MemoryError):
            index.knn(data, data, "euclidean", 2**58, False)

    # An (nq, k) result NumPy cannot hold is a MemoryError, also with no
    # query rows at all (nothing is searched then).
    @pytest.mark.parametrize("kind", KINDS)
    @pytest.mark.parametrize("nq, k, exclude_self", [(0, 2**62, False), (0, 2**63, False), (0, 2**64 - 1, True), (4, 2**58, False)])
    def test_impossible_result_shape_is_a_memory_error(self, kind, nq, k, exclude_self):
        data = np.eye(3)
        index = build(kind, "f64", data, "euclidean")
        with pytest.raises(MemoryError):
            index.knn(data, np.zeros((nq, 3)), "euclidean", k, exclude_self)
        indices, dists = index.knn(data, np.zeros((0, 3)), "euclidean", 2**58, True)
        assert indices.shape == dists.shape == (0, 2**58)


class TestKdTreeRoundedBounds:
    """A Euclidean distance is a rounded square root, so the square of the
    k-th distance or of the radius can fall below the squared distance of a
    point lying exactly at that distance (sqrt(3) squared is 2.9999999999999996).
    Such a point is a tie or a hit all the same and must not be pruned."""

    @pytest.mark.parametrize("seed", range(3))
    @pytest.mark.parametrize("suffix", ["f32", "f64"])
    def test_points_exactly_at_the_bound_are_found(self, suffix, seed):
        dtype = DTYPES[suffix]
        rng = np.random.default_rng(seed)
        grid = np.array(list(itertools.product([-1, 0, 1], repeat=3)))
        data = np.vstack([grid, rng.integers(-3, 4, size=(60, 3))]).astype(dtype)
        rng.shuffle(data)
        query = rng.integers(-2, 3, size=(30, 3)).astype(dtype)
        index = build("kd_tree", suffix, data, "euclidean")
        D = distances(query, data, "euclidean", dtype)
        for k in (1, 5, 20, 27):
            idx, dist = index.knn(data, query, "euclidean", k, False)
            want_idx, want_dist = brute_knn(D, k, False)
            np.testing.assert_array_equal(idx, want_idx)
            np.testing.assert_array_equal(dist, want_dist)
        for m in range(1, 9):
            radius = math.sqrt(m)
            hits = index.radius_search(data, query, "euclidean", radius, False)[0]
            want = brute_radius(D, dtype(radius), False)
            assert [h.tolist() for h in hits] == want, (m, radius)


class TestBuilders:
    def test_data_argument_errors(self):
        with pytest.raises(TypeError, match="^argument 'data': "):
            _vesk.build_kd_tree_f64(np.eye(2, dtype=np.float32))
        with pytest.raises(TypeError) as error:
            _vesk.build_linear_scan_f64(np.eye(2, dtype=np.float32))
        assert str(error.value).endswith("is not an instance of 'ndarray'")
        assert not str(error.value).startswith("argument")
        with pytest.raises(TypeError, match="^argument 'distance': "):
            _vesk.build_linear_scan_f64(np.eye(2), 5)
        with pytest.raises(ValueError, match="^unknown distance 'foo'"):
            _vesk.build_linear_scan_f64(np.eye(2), "Foo")

    def test_zero_columns(self):
        with pytest.raises(BaseException, match="cannot index zero-dimensional points"):
            _vesk.build_kd_tree_f64(np.empty((3, 0)))
        assert _vesk.build_kd_tree_f64(np.empty((0, 0))).knn(np.empty((0, 0)), np.empty((1, 0)), "l2", 1, False)[0][0, 0] == -1

    def test_class_shell(self):
        cls = _vesk.SearchIndex
        assert cls.__module__ == "builtins" and "builtins.SearchIndex" in repr(cls)
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
        assert cls.knn.__text_signature__ == "($self, data, query, distance, k, exclude_self)"
        assert cls.radius_search.__text_signature__ == "($self, data, query, distance, radius, exclude_self)"
        assert isinstance(_vesk.build_linear_scan_f32(np.eye(2, dtype=np.float32)), cls)

    def test_float32_index_gives_float32_distances(self):
        data = np.random.default_rng(0).random((20, 3)).astype(np.float32)
        for kind in KINDS:
            idx, dist = build(kind, "f32", data, "euclidean").knn(data, data, "euclidean", 2, False)
            assert idx.dtype == np.int64 and dist.dtype == np.float32


class TestConcurrentCalls:
    @pytest.mark.parametrize("kind, precompute", [("linear_scan", 4), ("kd_tree", 4)])
    def test_threads_share_one_index(self, kind, precompute):
        import threading

        data = np.random.default_rng(12).random((400, 3))
        index = build(kind, "f64", data, "euclidean", precompute)
        expected = index.knn(data, data, "euclidean", 3, True)
        results, errors = [], []

        def work():
            try:
                for _ in range(5):
                    results.append(index.knn(data, data, "euclidean", 3, True))
            except BaseException as e:  # pragma: no cover - reported below
                errors.append(e)

        threads = [threading.Thread(target=work) for _ in range(4)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        assert not errors and len(results) == 20
        for idx, dist in results:
            np.testing.assert_array_equal(idx, expected[0])
            np.testing.assert_array_equal(dist, expected[1])
