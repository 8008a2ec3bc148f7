"""HDBSCAN: core distances against scikit-learn's neighbours, the seven
hierarchy builders against SciPy's minimum spanning tree of the mutual
reachability graph, the extractions against scikit-learn's HDBSCAN, a
transcription of the extraction and their own fixtures, the argument frame
and Ctrl-C."""
import threading

import numpy as np
import pytest
from scipy.cluster.hierarchy import fcluster, is_valid_linkage, linkage
from scipy.sparse.csgraph import minimum_spanning_tree
from scipy.spatial.distance import cdist, squareform

from revuvu import _vesk
from evaluation_reference import panics
from hdbscan_reference import extract as reference_extract
from test_hierarchical_interrupt import interrupted_after
from test_interruptible import outputs_per_pool_size
from test_search_single_link import BORUVKA_POOL_SCRIPT

DENSE = ["hdbscan_prim", "slink_hdbscan"]
SEARCH = ["boruvka_searchers", "heap_of_searchers", "restarting_search", "buffered_search", "lazy_buffered_search"]
SLACKS = {"buffered_search": [1, 2, "n", 2**64 - 1], "lazy_buffered_search": [0, 1, 2, "n", 2**64 - 1]}
RUNS = [(b, None) for b in DENSE] + [(b, s) for b in SEARCH for s in SLACKS.get(b, [None])]
INDEXES = [("vp", None), ("cover", None), ("vp", 3), ("cover", 12)]


def tree(kind, x, distance="euclidean", precompute=None):
    suffix = "f32" if x.dtype == np.float32 else "f64"
    return getattr(_vesk, f"build_{kind}_tree_{suffix}")(x, distance, precompute=precompute)


def build(builder, slack, x, min_points, distance="euclidean", index=None, kind="cover", precompute=None):
    suffix = "f32" if x.dtype == np.float32 else "f64"
    if builder in DENSE:
        return getattr(_vesk, f"{builder}_{suffix}")(x, min_points, distance)
    f = getattr(_vesk, f"{builder}_hdbscan_{suffix}")
    index = index if index is not None else tree(kind, x, distance, precompute)
    if slack is None:
        return f(x, min_points, distance=distance, index=index)
    return f(x, min_points, len(x) if slack == "n" else slack, distance=distance, index=index)


def mutual_reachability(x, min_points):
    d = cdist(x, x)
    core = np.sort(d, axis=1)[:, min_points - 1]
    mr = np.maximum(np.maximum(core[:, None], core[None, :]), d)
    np.fill_diagonal(mr, 0)
    return core, mr


@pytest.fixture(scope="module")
def blobs():
    rng = np.random.default_rng(7)
    centres = np.array([[0, 0], [6, 0], [0, 6]])
    x = np.vstack([c + rng.normal(scale=0.6, size=(60, 2)) for c in centres] + [rng.uniform(-3, 9, size=(15, 2))])
    return x


# --- core distances --------------------------------------------------------------------------


@pytest.mark.parametrize("min_points", [1, 2, 5, 12])
@pytest.mark.parametrize("source", ["dense", "vp", "cover", "vp lists", "cover lists"])
def test_core_distances_equal_sklearn_neighbours(min_points, source):
    from sklearn.neighbors import NearestNeighbors
    x = np.random.default_rng(1).random((90, 3))
    expected = NearestNeighbors(n_neighbors=min_points).fit(x).kneighbors(x)[0][:, -1]
    if source == "dense":
        got = _vesk.slink_hdbscan_f64(x, min_points, "euclidean").core_distances()
    else:
        kind, _, lists = source.partition(" ")
        index = tree(kind, x, precompute=5 if lists else None)  # lists shorter and longer than min_points
        got = _vesk.heap_of_searchers_hdbscan_f64(x, min_points, distance="euclidean", index=index).core_distances()
    np.testing.assert_allclose(got, expected, rtol=0, atol=1e-12)


@pytest.mark.parametrize("x, min_points, expected", [
    ([0, 1, 3], 1, [0, 0, 0]),
    ([0, 1, 3], 2, [1, 1, 2]),
    ([0, 1, 3], 3, [3, 2, 3]),
    ([0, 1, 3], 4, [np.inf] * 3),
    ([2, 2, 2], 3, [0, 0, 0]),
])
@pytest.mark.parametrize("builder, slack", [("hdbscan_prim", None), ("restarting_search", None)])
def test_core_distance_table(x, min_points, expected, builder, slack):
    x = np.array(x, float)[:, None]
    assert build(builder, slack, x, min_points).core_distances().tolist() == expected


# --- the builders ------------------------------------------------------------------------------


def same_partition(a, b):
    pairs = set(zip(a.tolist(), b.tolist()))
    return len(pairs) == len(set(a.tolist())) == len(set(b.tolist()))


def assert_spanning_tree_of_mutual_reachability(z, x, min_points, every=1):
    """The heights of `z` are the spanning tree's weights of the mutual
    reachability graph, and its cuts (every `every`-th height) are SciPy's
    single-link partitions of that graph."""
    _, mr = mutual_reachability(x, min_points)
    expected = np.sort(minimum_spanning_tree(mr).data)
    np.testing.assert_allclose(z[:, 2], expected, rtol=1e-12, atol=0)
    reference = linkage(squareform(mr, checks=False), "single")
    for h in np.unique(expected)[::every]:
        assert same_partition(fcluster(z, h, "distance"), fcluster(reference, h, "distance"))


@pytest.mark.parametrize("builder, slack, kind, precompute",
                         [(b, s, *INDEXES[0]) for b, s in RUNS if b in DENSE] +
                         [(b, s, *i) for b, s in RUNS if b not in DENSE for i in INDEXES])
@pytest.mark.parametrize("min_points", [1, 4])
def test_heights_and_partitions_equal_scipy_spanning_tree(builder, slack, kind, precompute, min_points):
    # grid points make many equal distances: only heights and partitions are unique
    rng = np.random.default_rng(2)
    grid = np.array([(i, j) for i in range(8) for j in range(8)], float)
    x = np.vstack([grid[rng.permutation(64)[:50]], rng.random((40, 2)) * 7 + 0.5])
    z = build(builder, slack, x, min_points, kind=kind, precompute=precompute).to_scipy_linkage()
    assert_spanning_tree_of_mutual_reachability(z, x, min_points)


@pytest.mark.parametrize("kind", ["vp", "cover"])
def test_boruvka_over_many_search_blocks_equals_scipy_spanning_tree(kind):
    # Several blocks of a phase's searches, on a grid with equal distances
    # mixed with noise: heights and partitions are those of the mutual
    # reachability graph's spanning tree.
    rng = np.random.default_rng(8)
    grid = np.array([(i, j) for i in range(30) for j in range(30)], float)
    x = np.vstack([grid[rng.permutation(900)[:700]], rng.random((500, 2)) * 29])
    x = x[rng.permutation(len(x))]
    z = build("boruvka_searchers", None, x, 5, kind=kind).to_scipy_linkage()
    assert_spanning_tree_of_mutual_reachability(z, x, 5, every=7)


@pytest.mark.parametrize("kind", ["vp", "cover"])
def test_boruvka_with_duplicates_equals_scipy_spanning_tree(kind):
    # Pairs and triples of equal points, spread over several blocks: each
    # group is joined by the first of its points before any phase, and the
    # points joined late search again from the start.
    rng = np.random.default_rng(11)
    base = rng.random((500, 2)) * 20
    x = np.vstack([base, base[:300], base[:120]])
    x = x[rng.permutation(len(x))]
    z = build("boruvka_searchers", None, x, 5, kind=kind).to_scipy_linkage()
    assert_spanning_tree_of_mutual_reachability(z, x, 5, every=7)


def test_boruvka_is_the_same_for_every_pool_size():
    call = ("(lambda h: (h.to_scipy_linkage(), h.extract_hdbscan(10, False)))("
            "_vesk.boruvka_searchers_hdbscan_f64(x, 5, distance=distance, index=index))")
    outputs = outputs_per_pool_size(BORUVKA_POOL_SCRIPT.format(call=call), (1, 2, 4))
    assert len(outputs[0].splitlines()) == 16
    assert outputs[1] == outputs[0] and outputs[2] == outputs[0]


@pytest.mark.parametrize("builder, slack", RUNS)
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_min_points_one_on_distinct_data_is_scipy_single_link(builder, slack, dtype):
    x = np.random.default_rng(3).random((70, 3)).astype(dtype)
    z = build(builder, slack, x, 1).to_scipy_linkage()
    assert z.dtype == dtype
    expected = linkage(x.astype(np.float64), "single")
    np.testing.assert_array_equal(z[:, [0, 1, 3]], expected[:, [0, 1, 3]])
    np.testing.assert_allclose(z[:, 2], expected[:, 2], rtol=1e-5 if dtype == np.float32 else 1e-12)


def rows(h):
    return [tuple(r) for r in h.to_scipy_linkage().tolist()]


INF = np.inf


@pytest.mark.parametrize("builder, slack", RUNS)
@pytest.mark.parametrize("points, min_points, expected", [
    ([0, 1, 3], 2, [(0, 1, 1, 2), (2, 3, 2, 3)]),
    ([0, 1, 3, 7], 2, [(0, 1, 1, 2), (2, 4, 2, 3), (3, 5, 4, 4)]),
    ([0, 0, 5], 2, [(0, 1, 0, 2), (2, 3, 5, 3)]),
    ([4.0], 1, []),
    # min_points beyond n: every builder ties all points at +inf
    ([0, 1, 3], 4, "inf"),
    ([0, 1, 3, 7, 8], 9, "inf"),
])
def test_small_histories(builder, slack, points, min_points, expected):
    x = np.array(points, float)[:, None]
    h = build(builder, slack, x, min_points)
    got = rows(h)
    if expected == "inf":
        assert len(got) == len(points) - 1 and all(r[2] == INF for r in got)
        assert np.all(np.isinf(h.core_distances()))
    else:
        assert got == expected


def test_prim_ties_join_the_smaller_point_first():
    h = _vesk.hdbscan_prim_f64(np.array([[0.0], [-1.0], [1.0]]), 1, "euclidean")
    assert rows(h) == [(0, 1, 1, 2), (2, 3, 1, 3)]
    line = _vesk.hdbscan_prim_f64(np.arange(4.0)[:, None], 1, "euclidean")
    assert rows(line) == [(0, 1, 1, 2), (2, 4, 1, 3), (3, 5, 1, 4)]
    inf = _vesk.slink_hdbscan_f64(np.array([[0.0], [1.0], [3.0]]), 4, "euclidean")
    assert rows(inf) == [(0, 2, INF, 2), (1, 3, INF, 3)]


@pytest.mark.parametrize("builder, slack", RUNS)
def test_strided_and_squared_inputs(builder, slack):
    rng = np.random.default_rng(4)
    x = rng.random((60, 3))
    wide = np.asfortranarray(np.hstack([x, rng.random((60, 2))]))[:, :3]  # rows not contiguous
    # min_points 1: no ties, so the rows themselves must agree
    plain = build(builder, slack, np.ascontiguousarray(x), 1).to_scipy_linkage()
    np.testing.assert_array_equal(build(builder, slack, wide, 1).to_scipy_linkage(), plain)
    if builder not in DENSE:
        return  # a tree over squared distances is no metric tree
    sq = build(builder, slack, np.ascontiguousarray(x), 1, distance="sqeuclidean")
    np.testing.assert_array_equal(sq.to_scipy_linkage()[:, [0, 1, 3]], plain[:, [0, 1, 3]])
    np.testing.assert_allclose(sq.to_scipy_linkage()[:, 2], plain[:, 2] ** 2, rtol=1e-12)


# --- extract_hdbscan -------------------------------------------------------------------------


def renumbered(labels):
    seen = {}
    return [-1 if l < 0 else seen.setdefault(l, len(seen)) for l in labels]


def flat_labels(result, n):
    labels = np.full(n, -1)
    nodes, roots = result["hierarchy"]["nodes"], result["hierarchy"]["roots"]
    assert roots[0] == 0
    for k, node in enumerate(nodes[1:]):  # node 0 is the root: its points are noise
        labels[node["members"]] = k
    return labels


@pytest.mark.parametrize("builder, slack", [("hdbscan_prim", None), ("boruvka_searchers", None),
                                            ("lazy_buffered_search", 2)])
@pytest.mark.parametrize("min_points, min_cluster_size", [(5, 10), (10, 25), (8, 15)])
def test_extract_hdbscan_equals_sklearn(blobs, builder, slack, min_points, min_cluster_size):
    from sklearn.cluster import HDBSCAN
    expected = HDBSCAN(min_cluster_size=min_cluster_size, min_samples=min_points).fit(blobs).labels_
    result = build(builder, slack, blobs, min_points).extract_hdbscan(min_cluster_size, False)
    got = flat_labels(result, len(blobs))
    assert sorted(np.concatenate([n["members"] for n in result["hierarchy"]["nodes"]])) == list(range(len(blobs)))
    assert renumbered(got) == renumbered(expected)


def as_tuples(result):
    nodes = [(n["members"].tolist(), n["children"].tolist(), n["distance"]) for n in result["hierarchy"]["nodes"]]
    return nodes, result["hierarchy"]["roots"].tolist()


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("min_cluster_size", [1, 2, 3, 7])
@pytest.mark.parametrize("hierarchical", [False, True])
def test_extract_hdbscan_equals_transcription(seed, min_cluster_size, hierarchical):
    rng = np.random.default_rng(seed)
    x = np.vstack([rng.normal(c, 0.3 + 0.2 * seed, size=(12, 2)) for c in ([0, 0], [3, 1], [1, 4])])
    h = _vesk.slink_hdbscan_f64(x, 1 + seed % 4, "euclidean")
    core = h.core_distances().tolist()
    nodes, roots, glosh = reference_extract(h.to_scipy_linkage().tolist(), core, min_cluster_size, hierarchical)
    result = h.extract_hdbscan(min_cluster_size, hierarchical)
    got_nodes, got_roots = as_tuples(result)
    assert got_nodes == [(m, c, d) for m, c, d in nodes]
    assert got_roots == roots
    np.testing.assert_array_equal(result["glosh"], glosh)


def record(points, min_points=1, dtype=np.float64):
    return _vesk.slink_hdbscan_f64(np.array(points, dtype)[:, None], min_points, "euclidean")


def test_extract_hdbscan_fixtures():
    one = record([1.0]).extract_hdbscan(1, True)
    assert as_tuples(one) == ([], []) and one["glosh"].tolist() == [0.0]
    assert as_tuples(record([0, 2]).extract_hdbscan(2, False)) == ([([0, 1], [], 2.0)], [0])
    assert as_tuples(record([0, 2]).extract_hdbscan(1, True)) == (
        [([], [1, 2], 2.0), ([1], [], 0.0), ([0], [], 0.0)], [0])
    # min_cluster_size above n: the root holds every point
    assert as_tuples(record([0, 1, 5]).extract_hdbscan(4, True)) == ([([0, 1, 2], [], 4.0)], [0])
    # all core distances +inf: every score is NaN
    assert np.isnan(record([0, 1, 5], min_points=4).extract_hdbscan(2, False)["glosh"]).all()


def test_hierarchical_flag_changes_only_roots_and_children(blobs):
    h = _vesk.hdbscan_prim_f64(blobs, 5, "euclidean")
    flat, tree_ = h.extract_hdbscan(15, False), h.extract_hdbscan(15, True)
    k = len(flat["hierarchy"]["nodes"])
    assert k > 2 and flat["hierarchy"]["roots"].tolist() == list(range(k))
    assert tree_["hierarchy"]["roots"].tolist() == [0]
    assert tree_["hierarchy"]["nodes"][0]["children"].tolist() == list(range(1, k))
    for a, b in zip(flat["hierarchy"]["nodes"], tree_["hierarchy"]["nodes"]):
        assert a["distance"] == b["distance"] and a["members"].tolist() == b["members"].tolist()
    np.testing.assert_array_equal(flat["glosh"], tree_["glosh"])


def test_glosh_properties(blobs):
    h = _vesk.hdbscan_prim_f64(blobs, 5, "euclidean")
    g = h.extract_hdbscan(15, False)["glosh"]
    assert ((g >= 0) & (g < 1)).all()
    assert g[np.argmin(h.core_distances())] == 0
    assert g[-15:].mean() > g[:-15].mean()  # the uniform noise scores higher than the blobs


# --- extract_simplified, extract_clusters_with_noise, the readers ----------------------------


@pytest.mark.parametrize("points, min_cluster_size, nodes, roots", [
    ([5.0], 1, [], []),
    ([0, 1, 10, 12], 2, [([2, 3], [], 2.0), ([0, 1], [], 1.0), ([], [0, 1], 9.0)], [2]),
    # a cluster meeting a single point is emitted as the only child
    ([0, 1, 10], 2, [([0, 1], [], 9.0), ([2], [0], 9.0)], [1]),
    # a point meeting a small group: its members follow in history order
    ([0, 1, 10], 4, [([2, 0, 1], [], 9.0)], [0]),
    # a cluster takes in a smaller group of several points
    ([0, 1, 2.5, 10, 11], 3, [([2, 0, 1, 3, 4], [], 7.5)], [0]),
])
def test_extract_simplified_fixtures(points, min_cluster_size, nodes, roots):
    result = record(points).extract_simplified(min_cluster_size)
    got = [(n["members"].tolist(), n["children"].tolist(), n["distance"]) for n in result["nodes"]]
    assert (got, result["roots"].tolist()) == (nodes, roots)


GROUPS = [0, 1, 2.2, 10, 11.1, 12.4]


@pytest.mark.parametrize("points, num_clusters, min_cluster_size, expected", [
    ([3.0], 1, 1, [0]),
    ([3.0], 4, 9, [0]),
    (GROUPS, 2, 2, [1, 1, 1, 0, 0, 0]),
    (GROUPS, 1, 2, [0] * 6),
    (GROUPS, 2, 7, [-1] * 6),
    (GROUPS, 9, 1, [-1] * 6),
    (GROUPS, 3, 3, [1, 1, 1, 0, 0, 0]),
])
def test_extract_clusters_with_noise_fixtures(points, num_clusters, min_cluster_size, expected):
    assert record(points).extract_clusters_with_noise(num_clusters, min_cluster_size).tolist() == expected


@pytest.mark.parametrize("num_clusters", [1, 2, 5, 17])
def test_clusters_with_noise_split_as_maxclust(num_clusters):
    x = np.random.default_rng(5).random((40, 2))
    h = _vesk.slink_hdbscan_f64(x, 1, "euclidean")
    labels = h.extract_clusters_with_noise(num_clusters, 1)
    expected = fcluster(h.to_scipy_linkage().astype(np.float64), num_clusters, "maxclust")
    reached = labels >= 0
    assert same_partition(labels[reached], expected[reached])
    assert len(set(expected[~reached])) == (~reached).sum()  # the rest are single points


@pytest.mark.parametrize("dtype, name", [(np.float32, "f32"), (np.float64, "f64")])
def test_readers(dtype, name):
    x = np.random.default_rng(6).random((30, 2)).astype(dtype)
    h = getattr(_vesk, f"hdbscan_prim_{name}")(x, 3, "euclidean")
    assert type(h).__name__ == f"HdbscanHierarchy{name.upper()}"
    z = h.to_scipy_linkage()
    assert z.dtype == dtype and z.shape == (29, 4) and is_valid_linkage(z.astype(np.float64))
    assert (z[:, 0] < z[:, 1]).all() and (np.diff(z[:, 2]) >= 0).all()
    core = h.core_distances()
    assert core.dtype == dtype and len(core) == 30
    core[:] = -1
    assert (h.core_distances() >= 0).all()
    one = getattr(_vesk, f"slink_hdbscan_{name}")(x[:1], 1, "euclidean")
    assert one.to_scipy_linkage().shape == (0, 4) and one.core_distances().tolist() == [0]
    with pytest.raises(TypeError):
        type(h)()


def test_deep_chain_extractions():
    # growing gaps: every point joins the chain of all before it, so with
    # min_cluster_size 1 the condensed tree is as deep as the data
    n = 200_000
    x = np.cumsum(1 + np.arange(n) * 1e-3)[:, None]
    h = _vesk.heap_of_searchers_hdbscan_f64(x, 1, distance="euclidean", index=tree("vp", x))
    result = h.extract_hdbscan(1, True)
    assert sum(len(n_["members"]) for n_ in result["hierarchy"]["nodes"]) == n
    simplified = h.extract_simplified(1)
    assert len(simplified["nodes"]) == 2 * n - 1


# --- the frame ---------------------------------------------------------------------------------

X64 = np.random.default_rng(8).random((20, 2))


def boruvka(*args, **kwargs):
    return _vesk.boruvka_searchers_hdbscan_f64(*args, **kwargs)


@pytest.mark.parametrize("call, error, text", [
    (lambda: _vesk.hdbscan_prim_f64(X64, -1, "euclidean"), OverflowError, None),
    (lambda: _vesk.slink_hdbscan_f64(X64, 2.0, "euclidean"), TypeError, "^argument 'min_points': "),
    (lambda: _vesk.hdbscan_prim_f64(X64.astype(np.float32), 2, "euclidean"), TypeError, "^argument 'data': "),
    (lambda: _vesk.hdbscan_prim_f64(X64, 2, "nope"), ValueError, None),
    (lambda: boruvka(X64, 2, distance="nope", index=3), TypeError, "^argument 'index': "),
    (lambda: boruvka(X64, 2, "euclidean", tree("vp", X64)), TypeError, "positional"),
    (lambda: _vesk.buffered_search_hdbscan_f64(X64, 2, -1, distance="euclidean", index=tree("vp", X64)),
     OverflowError, None),
    # index refusals, before any work
    (lambda: boruvka(X64, 2, distance="euclidean", index=tree("vp", X64.astype(np.float32))), TypeError, "variant"),
    (lambda: boruvka(X64, 2, distance="euclidean", index=_vesk.build_linear_scan_f64(X64, "euclidean")),
     ValueError, "LinearScan"),
    (lambda: boruvka(X64, 2, distance="euclidean", index=tree("kd", X64)), ValueError, "KdTree"),
    (lambda: boruvka(X64, 2, distance="manhattan", index=tree("vp", X64)), ValueError, "built with distance"),
    (lambda: boruvka(X64, 2, distance="euclidean", index=tree("cover", X64[:10])), ValueError, "shape"),
    # no index can be built on no rows, so empty data fails the shape check
    (lambda: boruvka(np.zeros((0, 2)), 1, distance="euclidean", index=tree("cover", X64)), ValueError, "shape"),
    (lambda: _vesk.heap_of_searchers_hdbscan_f64(X64[:1], 1, distance="euclidean", index=tree("kd", X64[:1])),
     ValueError, "KdTree"),
    # the methods
    (lambda: record([0, 1]).extract_hdbscan(2, 1), TypeError, "^argument 'hierarchical': "),
    (lambda: record([0, 1]).extract_simplified(-1), OverflowError, None),
    (lambda: record([0, 1]).extract_clusters_with_noise(1), TypeError, "missing"),
])
def test_argument_errors(call, error, text):
    with pytest.raises(error, match=text):
        call()


@pytest.mark.parametrize("call, text", [
    (lambda: _vesk.hdbscan_prim_f64(np.zeros((0, 3)), 1, "euclidean"), "number of points must be positive"),
    (lambda: _vesk.slink_hdbscan_f32(X64.astype(np.float32), 0, "euclidean"), "min_points must be greater than 0"),
    (lambda: _vesk.buffered_search_hdbscan_f64(X64, 2, 0, distance="euclidean", index=tree("vp", X64)),
     "slack must be positive"),
    (lambda: record([0, 1]).extract_hdbscan(0, True), "min_cluster_size must be positive"),
    (lambda: record([0, 1]).extract_simplified(0), "min_cluster_size must be positive"),
    (lambda: record([0, 1]).extract_clusters_with_noise(0, 0), "num_clusters must be positive"),
    (lambda: record([0, 1]).extract_clusters_with_noise(1, 0), "min_cluster_size must be positive"),
])
def test_input_errors_are_panics(call, text):
    with panics(text):
        call()


def test_accepted_edge_inputs():
    # lazy slack 0 is valid; one point needs no searcher in Borůvka and the buffered builders
    lazy = _vesk.lazy_buffered_search_hdbscan_f64(X64, 2, 0, distance="euclidean", index=tree("vp", X64))
    assert len(lazy.to_scipy_linkage()) == 19
    one = X64[:1]
    for f in (boruvka, lambda *a, **k: _vesk.buffered_search_hdbscan_f64(*a[:2], 1, **k)):
        assert f(one, 1, distance="euclidean", index=tree("kd", one)).core_distances().tolist() == [0]
    assert _vesk.hdbscan_prim_f64(X64, 2, "EUCLIDEAN").core_distances().tolist() == \
        _vesk.hdbscan_prim_f64(X64, 2, "euclidean").core_distances().tolist()


# --- Ctrl-C ------------------------------------------------------------------------------------


@pytest.mark.parametrize("builder, slack", [("hdbscan_prim", None), ("slink_hdbscan", None),
                                            ("boruvka_searchers", None), ("lazy_buffered_search", 1)])
def test_ctrl_c_stops_the_call_promptly(builder, slack):
    n = 40_000 if builder in DENSE else 60_000
    x = np.random.default_rng(0).random((n, 8)).astype(np.float32)  # runs for seconds
    index = None if builder in DENSE else tree("cover", x)
    assert interrupted_after(0.3, lambda: build(builder, slack, x, 5, index=index)) < 1.0
    small = x[:30]
    assert len(build(builder, slack, small, 5).to_scipy_linkage()) == 29


def test_interrupt_leaves_a_concurrent_call_alone():
    x = np.random.default_rng(1).random((3000, 4))
    expected = _vesk.slink_hdbscan_f64(x, 5, "euclidean").to_scipy_linkage()
    outcome = {}

    def other():
        try:
            outcome["z"] = _vesk.slink_hdbscan_f64(x, 5, "euclidean").to_scipy_linkage()
        except BaseException as e:  # reported below
            outcome["error"] = e

    long = np.random.default_rng(2).random((40_000, 8))
    thread = threading.Thread(target=other)
    thread.start()
    try:
        interrupted_after(0.2, lambda: _vesk.hdbscan_prim_f64(long, 5, "euclidean"))
    finally:
        thread.join()
    assert "error" not in outcome, outcome.get("error")
    np.testing.assert_array_equal(outcome["z"], expected)
