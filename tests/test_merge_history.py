"""MergeHistoryF32 / MergeHistoryF64 and the routines behind them: rows and
columns, the SciPy linkage matrix, the two cuts (against SciPy's fcluster
and cut_tree), and the internal routines reached through the test module
(record_merge, the reorder by distance, flat labels, union-find, the
pointer replay)."""

import numpy as np
import pytest
from scipy.cluster import hierarchy
from scipy.spatial.distance import pdist

from revuvu import _vesk, _vesk_testing as t

PANIC = BaseException  # the binding layer's panic exception derives from it


def history(x, suffix="f64", linkage="average"):
    return getattr(_vesk, f"agnes_{suffix}")(x, linkage, "euclidean")


@pytest.fixture
def tie_free():
    return np.random.default_rng(21).standard_normal((30, 2))


# --- the classes ------------------------------------------------------------------------------


@pytest.mark.parametrize("suffix, dtype", [("f32", np.float32), ("f64", np.float64)])
def test_columns_rows_and_linkage_matrix(tie_free, suffix, dtype):
    h = history(tie_free.astype(dtype), suffix)
    z = h.to_scipy_linkage()
    assert type(h).__name__ == f"MergeHistory{suffix.upper()}"
    assert len(h) == 29 and z.shape == (29, 4) and z.dtype == dtype and z.flags.c_contiguous
    assert hierarchy.is_valid_linkage(z.astype(np.float64))
    for column, got in [(0, h.idx1()), (1, h.idx2()), (3, h.size())]:
        assert got.dtype == np.int64
        np.testing.assert_array_equal(got, z[:, column])
    np.testing.assert_array_equal(h.distance(), z[:, 2])
    assert h.prototype() is None
    a, b, d, size, proto = h.row(28)
    assert (a, b, size, proto) == (int(z[28, 0]), int(z[28, 1]), 30, None) and d == float(z[28, 2])
    h.idx1()[:] = 0  # fresh copies
    assert h.idx1()[0] == z[0, 0]


def test_one_point_history():
    h = _vesk.slink_f64(np.zeros((1, 3)), "euclidean")
    assert len(h) == 0
    with pytest.raises(IndexError, match="^row index out of range$"):
        h.row(0)
    assert h.idx1().dtype == np.int64 and h.idx1().shape == (0,)
    assert h.distance().shape == (0,) and h.prototype() is None
    assert h.to_scipy_linkage().shape == (0, 4)
    assert list(h.cut_by_height(0.0)) == [0] and list(h.cut_by_number_of_clusters(5)) == [0]


def test_method_argument_errors(tie_free):
    h = history(tie_free)
    with pytest.raises(OverflowError):
        h.row(-1)
    with pytest.raises(TypeError, match="^argument 'idx': "):
        h.row("1")
    with pytest.raises(TypeError, match="^argument 'threshold': "):
        h.cut_by_height("x")
    with pytest.raises(PANIC, match="min_clusters must be positive") as info:
        h.cut_by_number_of_clusters(0)
    assert not isinstance(info.value, Exception)
    assert h.row.__text_signature__ == "($self, idx)" and h.cut_by_height.__text_signature__ == "($self, threshold)"
    assert [m for m in type(h).__dict__ if not m.startswith("_")] == [
        "row", "idx1", "idx2", "distance", "size", "prototype", "to_scipy_linkage", "cut_by_number_of_clusters",
        "cut_by_height"]


def test_cuts_agree_with_scipy(tie_free):
    h = history(tie_free)
    z = h.to_scipy_linkage()
    heights = z[:, 2]
    for threshold in (heights[:-1] + heights[1:]) / 2:
        got = h.cut_by_height(threshold)
        want = hierarchy.fcluster(z, threshold, criterion="distance")
        # the same partition; ours numbered by first appearance
        assert len(set(zip(got, want))) == len(set(got)) == len(set(want))
        assert got[0] == 0
    for k in range(1, 31):
        got = h.cut_by_number_of_clusters(k)
        want = hierarchy.cut_tree(z, n_clusters=k)[:, 0]
        assert len(set(zip(got, want))) == len(set(got)) == k


def test_cut_labels_follow_first_appearance(tie_free):
    labels = history(tie_free).cut_by_number_of_clusters(4)
    firsts = [labels[list(labels).index(c)] for c in dict.fromkeys(labels)]
    assert firsts == list(range(4))


@pytest.mark.parametrize("threshold, want", [
    (0.5, [0, 1, 2, 3, 4]),      # at or below the smallest height: singletons
    (1.0, [0, 1, 2, 3, 4]),      # a merge at the threshold is not applied
    (1.5, [0, 0, 1, 2, 3]),
    (10.0, [0, 0, 0, 0, 0]),
    (np.nan, [0, 0, 0, 0, 0]),
])
def test_cut_by_height_table(threshold, want):
    h = _vesk.slink_f64(np.array([[0.0], [1.0], [10.0], [12.0], [14.0]]), "euclidean")
    assert list(h.distance()) == [1.0, 2.0, 2.0, 9.0]
    assert list(h.cut_by_height(threshold)) == want


def test_cut_by_height_scans_from_the_end():
    # A chain history with an inversion: the low row after a higher one
    # keeps the higher row applied.
    v = np.array([1.0, 1.0, 1.0])
    h = _vesk.agnes_f64(v, "centroid", "precomputed")  # heights 1, sqrt(0.75)
    assert list(h.cut_by_height(0.9)) == [0, 0, 0]  # the row at 1 >= 0.9 stands before a lower one
    assert list(h.cut_by_height(0.8)) == [0, 1, 2]


def test_float32_threshold_rounds_first():
    d = np.float32(0.1)
    h32 = _vesk.slink_f32(np.array([d], dtype=np.float32), "precomputed")
    assert list(h32.cut_by_height(0.100000002)) == [0, 1]
    h64 = _vesk.slink_f64(np.array([float(d)]), "precomputed")
    assert list(h64.cut_by_height(0.100000002)) == [0, 0]


@pytest.mark.parametrize("k, clusters", [(1, 1), (2, 2), (3, 4), (4, 4), (5, 5), (9, 5)])
def test_cut_by_number_of_clusters_leaves_ties_out(k, clusters):
    # heights 1, 2, 2, 3 over 5 points
    h = _vesk.slink_f64(np.array([[0.0], [1.0], [3.0], [5.0], [8.0]]), "euclidean")
    assert list(h.distance()) == [1.0, 2.0, 2.0, 3.0]
    assert len(set(h.cut_by_number_of_clusters(k))) == clusters


# --- the routines -------------------------------------------------------------------------


def test_record_merge_numbers_clusters_and_sums_sizes():
    ids, rows = t.record_merges(10, [(3, 7, 0.5), (2, 10, 0.8)])
    assert ids == [10, 11] and rows == [(3, 7, 0.5, 2), (2, 10, 0.8, 3)]
    with pytest.raises(PANIC):
        t.record_merges(10, [(3, 7, 0.5), (2, 11, 0.8)])  # names the cluster this merge would make


def test_prototype_column_appears_with_the_first_prototype():
    merges = [(0, 1, 1.0), (2, 3, 1.0), (4, 10, 2.0, 7), (5, 6, 3.0)]
    ids, rows = t.record_merges(10, merges)
    assert [r[4] for r in rows] == [None, None, 7, None]


@pytest.mark.parametrize("rows, n, want, positions", [
    ([(0, 1, 5.0, 2), (2, 3, 1.0, 2), (4, 5, 6.0, 4)], 4,
     [(2, 3, 1.0, 2), (0, 1, 5.0, 2), (5, 4, 6.0, 4)], [1, 0, 2]),
    ([(0, 1, 1.0, 2), (2, 3, 1.0, 2), (4, 5, 2.0, 4)], 4, None, None),
    ([(0, 1, 2.0, 2), (2, 3, 1.0, 3)], 3, [(0, 1, 2.0, 2), (2, 3, 1.0, 3)], [0, 1]),
    ([(0, 1, 5.0, 2, 0), (2, 3, 1.0, 2, None), (4, 5, 6.0, 4, 3)], 4,
     [(2, 3, 1.0, 2, None), (0, 1, 5.0, 2, 0), (5, 4, 6.0, 4, 3)], [1, 0, 2]),
    ([(0, 1, np.nan, 2), (2, 3, 1.0, 2)], 4, None, None),
])
def test_reorder_by_distance(rows, n, want, positions):
    got, pos = t.reorder_by_distance(rows, n)
    assert repr(got) == repr(want if want is not None else rows) and pos == positions


def test_reorder_refuses_a_cycle():
    with pytest.raises(PANIC, match="merge history contains a cycle"):
        t.reorder_by_distance([(0, 1, 5.0, 2), (2, 4, 1.0, 3)], 3)


@pytest.mark.parametrize("rows, n, m, want", [
    ([(0, 1), (2, 3), (4, 5)], 4, 0, [0, 1, 2, 3]),
    ([(0, 1), (2, 3), (4, 5)], 4, 1, [0, 0, 1, 2]),
    ([(0, 1), (2, 3), (4, 5)], 4, 2, [0, 0, 1, 1]),
    ([(0, 1), (2, 3), (4, 5)], 4, 3, [0, 0, 0, 0]),
    ([(1, 2), (0, 4), (3, 5)], 4, 1, [0, 1, 1, 2]),
    ([], 1, 0, [0]),
])
def test_labels_from_merges(rows, n, m, want):
    assert t.labels_from_merges([(a, b, 1.0, 2) for a, b in rows], n, m) == want


@pytest.mark.parametrize("n, m, message", [(5, 1, "history length does not match n"), (4, 4, "split out of range")])
def test_labels_from_merges_faults(n, m, message):
    with pytest.raises(PANIC, match=message):
        t.labels_from_merges([(0, 1, 1.0, 2), (2, 3, 1.0, 2), (4, 5, 1.0, 4)], n, m)


@pytest.mark.parametrize("width", [32, 64])
def test_union_find_by_size_with_path_compression(width):
    results, _ = t.union_find_run(3, [(0, 1), (2, 0)], width)
    assert results == [(True, 0), (True, 0)]
    results, parent = t.union_find_run(5, [(0, 1), (2, 3), (1, 3), (4, 4), (3, 3)], width)
    assert results == [(True, 0), (True, 2), (True, 0), (False, 4), (False, 0)]
    assert parent[3] == 0  # compressed by the last look-up


@pytest.mark.parametrize("pi, lam, want", [
    ([1, 2, 2], [0.5, 0.2, np.inf], [(1, 2, 0.2, 2), (0, 3, 0.5, 3)]),
    ([2, 2, 2], [1.0, 1.0, np.inf], [(0, 2, 1.0, 2), (1, 3, 1.0, 3)]),
    ([0], [np.inf], []),
    ([1, 0], [1.0, 1.0], [(0, 1, 1.0, 2)]),
    ([1, 2, 2], [np.nan, 0.5, np.inf], [(1, 2, 0.5, 2), (0, 3, np.nan, 3)]),  # NaN replayed last
])
def test_pointer_replay(pi, lam, want):
    got = t.pointer_to_merge_history(pi, lam)
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert g[:2] == w[:2] and g[3] == w[3] and (g[2] == w[2] or (np.isnan(g[2]) and np.isnan(w[2])))


def test_pointer_replay_sorts_long_inputs_by_height_then_point():
    rng = np.random.default_rng(3)
    n = 50
    pi = list(range(1, n)) + [n - 1]
    lam = list(rng.integers(0, 5, n - 1).astype(float)) + [np.inf]
    got = t.pointer_to_merge_history(pi, lam)
    assert [r[2] for r in got] == sorted(lam[:-1])


def test_pointer_replay_refuses_two_roots():
    with pytest.raises(PANIC, match="invalid pointer representation"):
        t.pointer_to_merge_history([1, 1, 3, 3], [1.0, np.inf, 1.0, np.inf])


# --- the Anderberg row minima --------------------------------------------------------------


def condensed(n, pairs, fill=9.0):
    """Condensed values of n points, pair (i, j) given by pairs, others `fill`."""
    v = []
    for i in range(1, n):
        for j in range(i):
            v.append(pairs.get((i, j), fill))
    return v


INF, NAN = float("inf"), float("nan")


@pytest.mark.parametrize("n, pairs, fill, want", [
    (1, {}, 9.0, [(INF, -1)]),
    (2, {(1, 0): 4.0}, 9.0, [(INF, -1), (4.0, 0)]),
    (6, {(5, 1): 2.0, (5, 3): 2.0}, 9.0, [None, None, None, None, None, (2.0, 3)]),  # the last minimal column
    (3, {}, NAN, [(INF, -1), (INF, -1), (INF, -1)]),                               # NaN is never taken
    (3, {}, INF, [(INF, -1), (INF, 0), (INF, 1)]),                                 # +inf rows keep a partner
])
def test_row_minima_at_creation(n, pairs, fill, want):
    _, minima, active_end = t.anderberg_row_minima(condensed(n, pairs, fill), n, [])
    assert active_end == n
    for got, w in zip(minima, want):
        if w is not None:
            assert got == w


def test_row_minimum_updates():
    v = condensed(6, {(4, 1): 3.0, (5, 4): 1.0, (5, 2): 5.0, (3, 0): 2.0})
    # merge r=4 into c=1: row 5's partner was 4 and is rescanned; an equal
    # value moves row 3's partner to c; a row below c is left alone.
    changed, minima, _ = t.anderberg_row_minima(v, 6, [
        (4, 1), (4, 1, 5, 7.0), (4, 1, 3, 2.0), (4, 1, 0, 0.5),
    ])
    assert changed == [True, True, False]
    assert minima[5] == (5.0, 2)   # rescanned: the minimum moved to column 2
    assert minima[3] == (2.0, 1)   # tie taken by the merged slot
    assert minima[4] == (INF, -1)  # retired


def test_retiring_the_top_slot_lowers_the_active_end():
    v = condensed(5, {})
    _, _, end = t.anderberg_row_minima(v, 5, [(3, 0)])
    assert end == 5  # a lower slot leaves it
    _, _, end = t.anderberg_row_minima(v, 5, [(3, 0), (4, 1)])
    assert end == 3  # past the retired slot 3 beneath
