"""What the algorithms ask of an index, through the test module's hooks:
search_knn and search_range per data row on every kind of index (with and
without stored lists), the all-points passes, the priority searchers of
both trees with windows, shrinking and a filter, and the up-front index
checks. Everything is compared with a brute force over the module's own
distances."""

import numpy as np
import pytest

from revuvu import _vesk_testing as t
from test_search import brute_lists, distances, order_key

KINDS = ["linear", "vp", "cover", "kd"]
TREES = ["vp", "cover"]


@pytest.fixture(scope="module")
def dup_data():
    rng = np.random.default_rng(8)
    data = rng.integers(0, 4, size=(50, 2)).astype(np.float64)
    data[3] = data[9]
    data[44] = data[9]
    return data


@pytest.fixture(scope="module")
def smooth_data():
    return np.random.default_rng(9).normal(size=(300, 4))


def pairs(result):
    i, d = result
    return list(zip(i.tolist(), d.tolist()))


def brute_sorted(D, r):
    """Row r's (index, distance) pairs in neighbour order."""
    return [(j, float(D[r, j])) for j in sorted(range(D.shape[1]), key=lambda j: order_key(D[r, j], j))]


class TestSearchKnnAndRange:
    @pytest.mark.parametrize("kind", KINDS)
    @pytest.mark.parametrize("precompute", [None, 0, 3])
    @pytest.mark.parametrize("k", [0, 1, 3, 4, 60])
    def test_knn_is_the_brute_force_list(self, dup_data, kind, precompute, k):
        """Answered from a stored list when k <= its size, else by a search
        (k = 4 is one more than stored); either way every tie is kept."""
        if kind == "linear" and precompute is None:
            pytest.skip("a plain linear scan keeps no rows (test_plain_linear_scan_is_an_internal_fault)")
        got = t.dispatch_rows(dup_data, kind, "euclidean", "knn", k, precompute)
        D = distances(dup_data, dup_data, "euclidean", np.float64)
        for r, lst in enumerate(brute_lists(D, k, False)):
            assert pairs(got[r]) == [(j, float(D[r, j])) for j in lst]

    @pytest.mark.parametrize("kind", KINDS)
    @pytest.mark.parametrize("k", [1, 2, 3, 4])
    def test_a_query_vector_is_never_answered_from_a_stored_list(self, dup_data, kind, k):
        """Stored lists belong to data rows: a query that carries a vector is
        searched for that vector, whatever row number it also holds (k = 4
        is beyond the stored lists, so every kind searches)."""
        q = np.array([1.25, 2.5])
        got = t.dispatch_rows(dup_data, kind, "euclidean", "knn", k, 3, None, None, q)
        D = distances(q[None, :], dup_data, "euclidean", np.float64)
        want = [(j, float(D[0, j])) for j in brute_lists(D, k, False)[0]]
        assert all(pairs(g) == want for g in got)

    @pytest.mark.parametrize("kind", KINDS)
    @pytest.mark.parametrize("radius", [-1.0, 0.0, 1.0, 1.5])
    def test_range_holds_every_point_within_the_radius(self, dup_data, kind, radius):
        got = t.dispatch_rows(dup_data, kind, "manhattan", "range", radius, 2)
        D = distances(dup_data, dup_data, "manhattan", np.float64)
        for r in range(len(dup_data)):
            hits = pairs(got[r])
            assert [d for _, d in hits] == sorted(d for _, d in hits)
            assert sorted(hits) == [(j, float(D[r, j])) for j in range(len(D)) if D[r, j] <= radius]
            if kind in ("linear", "kd"):
                assert hits == sorted(hits, key=lambda p: (p[1], p[0]))

    def test_radius_zero_gives_the_row_and_its_duplicates(self, dup_data):
        for kind in KINDS:
            got = t.dispatch_rows(dup_data, kind, "euclidean", "range", 0.0, 1)
            same = np.nonzero((dup_data == dup_data[9]).all(axis=1))[0].tolist()
            assert sorted(got[9][0].tolist()) == same and {3, 9, 44} <= set(same)

    @pytest.mark.parametrize("suffix_f32", [False, True])
    def test_float32(self, smooth_data, suffix_f32):
        X = smooth_data.astype(np.float32 if suffix_f32 else np.float64)
        D = distances(X, X, "chebyshev", X.dtype)
        for kind in TREES:
            got = t.dispatch_rows(X, kind, "chebyshev", "knn", 5, None, 3, suffix_f32)
            for r, lst in enumerate(brute_lists(D, 5, False)):
                assert got[r][0].tolist() == lst

    @pytest.mark.parametrize("op, text", [("knn", "LinearScan SearchIndex cannot be used for outlier/HDBSCAN kNN; "
                                                   "use VPTree or CoverTree"),
                                          ("range", "LinearScan SearchIndex cannot be used for outlier/HDBSCAN range "
                                                    "search; use VPTree or CoverTree")])
    def test_plain_linear_scan_is_an_internal_fault(self, dup_data, op, text):
        with pytest.raises(BaseException, match=text) as info:
            t.dispatch_rows(dup_data, "linear", "euclidean", op, 2)
        assert type(info.value).__name__ == "PanicException"


class TestAllPoints:
    @pytest.mark.parametrize("kind", KINDS)
    @pytest.mark.parametrize("include_self, k_query, k_keep", [(False, 4, 3), (False, 1, 0), (True, 3, 0),
                                                               (False, 60, 49)])
    def test_knn_pass(self, dup_data, kind, include_self, k_query, k_keep):
        got = t.all_points_pass(dup_data, kind, "euclidean", "knn", k_query, include_self, k_keep, 2)
        D = distances(dup_data, dup_data, "euclidean", np.float64)
        for r, lst in enumerate(brute_lists(D, k_query, False)):
            if not include_self:
                lst = [j for j in lst if j != r][:k_keep]
            assert pairs(got[r]) == [(j, float(D[r, j])) for j in lst]

    @pytest.mark.parametrize("kind", KINDS)
    @pytest.mark.parametrize("include_self", [False, True])
    def test_range_pass(self, dup_data, kind, include_self):
        got = t.all_points_pass(dup_data, kind, "euclidean", "range", 1.0, include_self, None, 0)
        D = distances(dup_data, dup_data, "euclidean", np.float64)
        for r in range(len(dup_data)):
            expected = [(j, float(D[r, j])) for j in range(len(D)) if D[r, j] <= 1.0 and (include_self or j != r)]
            assert sorted(pairs(got[r])) == expected

    def test_no_points(self):
        assert t.all_points_pass(np.zeros((0, 2)), "linear", "euclidean", "knn", 3, False, 2, 3) == []


def walk(data, kind, distance="euclidean", row=0, **kw):
    points, dists, peeks, node_calls, nodes_skipped, again = t.priority_walk(data, kind, distance, row, **kw)
    return points.tolist(), dists.tolist(), peeks.tolist(), node_calls, nodes_skipped, again


class TestPrioritySearchers:
    @pytest.mark.parametrize("distance", ["euclidean", "manhattan", "arccosine"])
    @pytest.mark.parametrize("row", [0, 9, 27])
    def test_cover_tree_yields_every_point_by_distance_then_index(self, dup_data, distance, row):
        X = dup_data + 1.0  # no zero rows: arccosine is defined everywhere
        points, dists, _, _, _, again = walk(X, "cover", distance, row)
        D = distances(X, X, distance, np.float64)
        assert list(zip(points, dists)) == brute_sorted(D, row)
        assert not again

    @pytest.mark.parametrize("distance", ["euclidean", "manhattan", "chebyshev"])
    @pytest.mark.parametrize("row", [0, 9, 150])
    def test_vp_tree_yields_every_point_once_above_its_peek(self, smooth_data, distance, row):
        points, dists, peeks, _, _, again = walk(smooth_data, "vp", distance, row)
        D = distances(smooth_data, smooth_data, distance, np.float64)
        assert sorted(points) == list(range(len(smooth_data)))
        np.testing.assert_array_equal(dists, D[row, points])
        # peek_distance before each pull bounds every distance still to come
        suffix_min = np.minimum.accumulate(np.array(dists)[::-1])[::-1]
        assert np.all(np.array(peeks) <= suffix_min)
        assert np.any(np.array(peeks) > 0)
        assert not again

    @pytest.mark.parametrize("kind", TREES)
    def test_euclidean_form_with_a_query_vector(self, smooth_data, kind):
        q = np.array([0.1, -0.2, 0.3, 0.0])
        points, dists, _, _, _, _ = walk(smooth_data, kind, "euclidean", 0, euclidean=True, query=q)
        expected = np.sqrt(((smooth_data - q) ** 2).sum(axis=1))
        assert sorted(points) == list(range(len(smooth_data)))
        np.testing.assert_allclose(dists, expected[points], rtol=1e-12)
        if kind == "cover":
            assert points == np.argsort(expected, kind="stable").tolist()

    @pytest.mark.parametrize("kind", TREES)
    def test_window_includes_both_ends(self, smooth_data, kind):
        D = distances(smooth_data, smooth_data, "euclidean", np.float64)[5]
        lo, hi = np.sort(D)[40], np.sort(D)[90]
        points, dists, _, _, _, _ = walk(smooth_data, kind, "euclidean", 5, max_distance=hi, min_distance=lo)
        assert sorted(points) == sorted(np.nonzero((D >= lo) & (D <= hi))[0].tolist())
        assert len(points) == 51

    @pytest.mark.parametrize("kind", TREES)
    def test_zero_lower_end_reports_the_row_itself(self, smooth_data, kind):
        points, dists, _, _, _, _ = walk(smooth_data, kind, "euclidean", 5, max_distance=0.0, min_distance=0.0)
        assert points == [5] and dists == [0.0]

    @pytest.mark.parametrize("kind", TREES)
    @pytest.mark.parametrize("after, rank", [(0, 30), (10, 50), (10, 200)])
    def test_shrink_radius_narrows_what_is_left(self, smooth_data, kind, after, rank):
        D = distances(smooth_data, smooth_data, "euclidean", np.float64)[7]
        x = float(np.sort(D)[rank])
        points, dists, _, _, _, _ = walk(smooth_data, kind, "euclidean", 7, shrink_after=after, shrink_to=x)
        before, later = points[:after], points[after:]
        assert all(d <= x for d in dists[after:])
        assert sorted(before + later) == sorted(set(before) | set(np.nonzero(D <= x)[0].tolist()))
        if kind == "cover":
            assert len(later) + len(before) == rank + 1

    @pytest.mark.parametrize("kind", TREES)
    def test_shrink_below_peek_ends_the_search(self, smooth_data, kind):
        points, _, _, _, _, again = walk(smooth_data, kind, "euclidean", 7, shrink_after=0, shrink_to=-1.0)
        assert points == [] and not again

    @pytest.mark.parametrize("kind", TREES)
    def test_shrink_can_widen_the_window_again(self, smooth_data, kind):
        """reset_bounded to a small radius, then shrink_radius to +inf after
        the first result: what the searcher still holds comes out."""
        D = distances(smooth_data, smooth_data, "euclidean", np.float64)[3]
        small = float(np.sort(D)[20])
        points, dists, _, _, _, _ = walk(smooth_data, kind, "euclidean", 3, max_distance=small, min_distance=0.0,
                                         shrink_after=1, shrink_to=np.inf)
        assert len(points) == len(set(points)) > 21

    @pytest.mark.parametrize("kind", TREES)
    def test_filter_skips_points(self, smooth_data, kind):
        skip = np.arange(0, 300, 3)
        points, dists, _, _, _, _ = walk(smooth_data, kind, "euclidean", 4, skip=skip)
        assert sorted(points) == sorted(set(range(300)) - set(skip.tolist()))

    @pytest.mark.parametrize("kind", TREES)
    def test_filter_drops_whole_subtrees_unmeasured(self, smooth_data, kind):
        points, _, _, node_calls, nodes_skipped, again = walk(smooth_data, kind, "euclidean", 4,
                                                              skip=np.arange(300))
        assert points == [] and node_calls == 1 and nodes_skipped == 1 and not again
        # Half the points skipped: some subtrees of skipped points only.
        points, _, _, node_calls, nodes_skipped, _ = walk(smooth_data, kind, "euclidean", 4,
                                                          skip=np.arange(0, 300, 2))
        assert sorted(points) == list(range(1, 300, 2))
        assert node_calls > 0 and nodes_skipped > 0

    def test_cover_filter_keeps_the_order_of_distances(self, smooth_data):
        """Skipping points and subtrees early leaves the others in exact
        order of distance, ties by the smaller point."""
        D = distances(smooth_data, smooth_data, "euclidean", np.float64)[4]
        skip = np.nonzero(np.random.default_rng(1).random(300) < 0.7)[0]
        points, dists, peeks, _, nodes_skipped, _ = walk(smooth_data, "cover", "euclidean", 4, skip=skip)
        kept = [j for j in range(300) if j not in set(skip.tolist())]
        assert points == sorted(kept, key=lambda j: (D[j], j)) and nodes_skipped > 0
        assert np.all(np.array(peeks) <= np.array(dists))

    @pytest.mark.parametrize("kind", TREES)
    def test_one_point(self, kind):
        points, dists, _, _, _, again = walk(np.array([[3.0, 4.0]]), kind, "euclidean", 0, query=np.zeros(2))
        assert points == [0] and dists == [5.0] and not again

    @pytest.mark.parametrize("kind", TREES)
    def test_nan_rows_are_never_reported_and_hide_nothing(self, smooth_data, kind):
        X = smooth_data.copy()
        bad = [0, 1, 2, 100, 299]
        X[bad, 2] = np.nan
        points, dists, peeks, _, _, _ = walk(X, kind, "euclidean", 50)
        assert sorted(points) == sorted(set(range(300)) - set(bad))
        assert not np.isnan(dists).any()
        if kind == "cover":
            assert dists == sorted(dists)

    @pytest.mark.parametrize("kind", TREES)
    def test_row_outside_the_data_is_an_internal_fault(self, smooth_data, kind):
        with pytest.raises(BaseException, match="assertion failed: index < dim"):
            walk(smooth_data, kind, "euclidean", 300)

    def test_kd_tree_and_linear_scan_have_no_priority_searcher(self, smooth_data):
        with pytest.raises(BaseException, match="KdTree does not support arbitrary distance metrics"):
            walk(smooth_data, "kd", "euclidean", 0)
        with pytest.raises(BaseException, match="LinearScan SearchIndex cannot be used for priority search"):
            walk(smooth_data, "linear", "euclidean", 0)


F32 = np.zeros((4, 2), dtype=np.float32)
F64 = np.zeros((4, 2))


@pytest.mark.parametrize(
    "data, kind, built, use, as_f32, asked, precompute, error, text",
    [
        (F64, "vp", "euclidean", "knn", False, None, None, None, None),
        (F64, "kd", "euclidean", "range", False, None, None, None, None),
        (F64, "linear", "euclidean", "knn", False, None, 2, None, None),
        (F64, "cover", "l2", "priority", False, "euclidean", None, None, None),
        (F64, "vp", "manhattan", "knn", False, "cityblock", None, None, None),
        (F64, "linear", "euclidean", "knn", False, None, None, ValueError,
         "LinearScan SearchIndex cannot be used for outlier/HDBSCAN kNN; use VPTree or CoverTree"),
        (F64, "linear", "euclidean", "range", False, None, None, ValueError,
         "LinearScan SearchIndex cannot be used for outlier/HDBSCAN range search; use VPTree or CoverTree"),
        (F64, "vp", "euclidean", "knn", True, None, None, TypeError, "search_knn called with f64 variant on f32 impl"),
        (F32, "cover", "euclidean", "range", False, None, None, TypeError,
         "search_range called with f32 variant on f64 impl"),
        (F32, "vp", "euclidean", "priority", False, None, None, TypeError,
         "priority_searcher called with f32 variant on f64 impl"),
        (F64, "kd", "euclidean", "priority", False, None, None, ValueError,
         "KdTree does not support arbitrary distance metrics for priority search; use VPTree or CoverTree"),
        (F64, "linear", "euclidean", "priority", False, None, 3, ValueError,
         "LinearScan SearchIndex cannot be used for priority search; use VPTree or CoverTree"),
        (F64, "cover", "euclidean", "knn", False, "cosine", None, ValueError,
         "built with distance 'euclidean' and cannot answer queries with distance 'cosine'"),
        (F64, "vp", "manhattan", "euclidean_priority", False, None, None, ValueError,
         "built with distance 'manhattan' and cannot answer queries with distance 'euclidean'"),
    ],
)
def test_index_checks(data, kind, built, use, as_f32, asked, precompute, error, text):
    if error is None:
        assert t.check_index(data, kind, built, use, as_f32, asked, precompute) is None
    else:
        with pytest.raises(error, match=text):
            t.check_index(data, kind, built, use, as_f32, asked, precompute)


def grid_data(seed, dtype):
    """A 0.1-step grid: the 3**3 cube and random grid points around it.
    Many distances are equal but for rounding, so bounds built from rounded
    distances land an ulp beside the distances of the points below them."""
    rng = np.random.default_rng(seed)
    cube = np.array(np.meshgrid(*[[-1, 0, 1]] * 3)).reshape(3, -1).T
    X = (np.vstack([cube, rng.integers(-3, 4, size=(60, 3))]) * 0.1).astype(dtype)
    rng.shuffle(X)
    return X


@pytest.mark.parametrize("kind", TREES)
@pytest.mark.parametrize("f32", [False, True])
@pytest.mark.parametrize("distance", ["euclidean", "manhattan", "chebyshev", "canberra", "clark"])
class TestPrioritySearchersOnGrids:
    SEEDS = [0, 1, 2]
    ROWS = range(0, 87, 9)

    def walk_grid(self, seed, kind, distance, f32, row, **kw):
        return walk(grid_data(seed, np.float32 if f32 else np.float64), kind, distance, row, f32=f32, **kw)

    def test_peek_bounds_every_later_distance(self, kind, f32, distance):
        """The cover tree also yields by distance, then index."""
        for seed in self.SEEDS:
            X = grid_data(seed, np.float32 if f32 else np.float64)
            D = distances(X, X, distance, X.dtype)
            for row in self.ROWS:
                points, dists, peeks, _, _, _ = walk(X, kind, distance, row, f32=f32)
                assert sorted(points) == list(range(len(X)))
                suffix_min = np.minimum.accumulate(np.array(dists)[::-1])[::-1]
                assert np.all(np.array(peeks) <= suffix_min), (seed, row)
                if kind == "cover":
                    assert list(zip(points, dists)) == brute_sorted(D, row), (seed, row)

    def test_window_at_grid_distances(self, kind, f32, distance):
        for seed in self.SEEDS:
            X = grid_data(seed, np.float32 if f32 else np.float64)
            D = distances(X, X, distance, X.dtype)
            for row in self.ROWS:
                values = np.unique(D[row])
                for lo, hi in [(0.0, values[3]), (values[2], values[5]), (values[4], values[4])]:
                    points, _, _, _, _, _ = walk(X, kind, distance, row, max_distance=float(hi),
                                                 min_distance=float(lo), f32=f32)
                    inside = (D[row] <= hi) & ((D[row] >= lo) | (lo == 0))
                    assert sorted(points) == np.nonzero(inside)[0].tolist(), (seed, row, lo, hi)

    def test_shrink_to_a_grid_distance(self, kind, f32, distance):
        for seed in self.SEEDS:
            X = grid_data(seed, np.float32 if f32 else np.float64)
            D = distances(X, X, distance, X.dtype)
            for row in self.ROWS:
                x = float(np.unique(D[row])[4])
                points, dists, _, _, _, _ = walk(X, kind, distance, row, shrink_after=1, shrink_to=x, f32=f32)
                assert sorted(points[1:] + points[:1]) == sorted(set(points[:1]) | set(np.nonzero(D[row] <= x)[0]))


def bits(walked):
    """A walk's points, distances and peeks as bytes: equal means bit for bit."""
    points, dists, peeks, node_calls, nodes_skipped, again = walked
    return points.tobytes(), dists.tobytes(), peeks.tobytes(), node_calls, nodes_skipped, again


@pytest.fixture(scope="module")
def tied_data():
    """A small integer grid, every point repeated: distances tie everywhere."""
    rng = np.random.default_rng(10)
    data = rng.integers(0, 5, size=(150, 2)).astype(np.float64)
    return np.vstack([data, data[::-1]])


class TestSavedSearchers:
    """A searcher saved and restored into another searcher (one that has
    searched for another row) goes on as the first would have: the same
    points, distances and peeks, bit for bit, ties included."""

    @pytest.mark.parametrize("data_name", ["tied_data", "smooth_data"])
    @pytest.mark.parametrize("kind", TREES)
    @pytest.mark.parametrize("f32", [False, True])
    @pytest.mark.parametrize("distance", ["euclidean", "manhattan"])
    @pytest.mark.parametrize("resume_every", [1, 4])
    @pytest.mark.parametrize("options", [
        {},
        {"skip": np.arange(0, 300, 3)},
        {"skip": np.arange(100, 250)},
        {"max_distance": 2.5, "min_distance": 1.0},
        {"shrink_after": 7, "shrink_to": 2.0},
    ], ids=["plain", "skip_points", "skip_subtrees", "window", "shrink"])
    def test_restored_searcher_goes_on_alike(self, request, data_name, kind, f32, distance, resume_every, options):
        data = request.getfixturevalue(data_name)
        if f32:
            data = data.astype(np.float32)
        for row in (0, 151):
            kw = dict(options, f32=f32)
            whole = t.priority_walk(data, kind, distance, row, **kw)
            resumed = t.priority_walk(data, kind, distance, row, resume_every=resume_every, **kw)
            assert bits(resumed) == bits(whole)
            assert len(whole[0]) > 10
