"""The search-based single link (five builders over vantage-point and cover
trees) against SciPy, with ties, separated components, NaN rows and huge
slack; its edge orders, spanning forest and filters through private hooks;
and Ctrl-C."""

import numpy as np
import pytest
from scipy.cluster.hierarchy import fcluster, linkage

from revuvu import _vesk, _vesk_testing as t
from test_hierarchical_interrupt import interrupted_after
from test_interruptible import outputs_per_pool_size

BUILDERS = ["boruvka_searchers", "heap_of_searchers", "restarting_search", "buffered_search",
            "lazy_buffered_search"]
SLACKS = {"buffered_search": [1, 2, "n", 2**64 - 1], "lazy_buffered_search": [0, 1, 2, "n", 2**64 - 1]}
RUNS = [(b, s) for b in BUILDERS for s in SLACKS.get(b, [None])]
SCIPY_METRIC = {"euclidean": "euclidean", "manhattan": "cityblock", "chebyshev": "chebyshev"}


def single_link(builder, slack, x, index, distance):
    f = getattr(_vesk, f"{builder}_single_link_{'f32' if x.dtype == np.float32 else 'f64'}")
    if slack is None:
        return f(x, index, distance)
    return f(x, len(x) if slack == "n" else slack, index, distance)


def tree(kind, x, distance="euclidean", precompute=None):
    suffix = "f32" if x.dtype == np.float32 else "f64"
    return getattr(_vesk, f"build_{kind}_tree_{suffix}")(x, distance, precompute=precompute)


@pytest.fixture(scope="module")
def distinct():
    return np.random.default_rng(3).random((80, 3))


@pytest.mark.parametrize("builder, slack", RUNS)
@pytest.mark.parametrize("kind, precompute", [("vp", None), ("cover", None), ("vp", 4), ("cover", 4)])
@pytest.mark.parametrize("distance", list(SCIPY_METRIC))
def test_equals_scipy_single_link(distinct, builder, slack, kind, precompute, distance):
    ref = linkage(distinct, "single", metric=SCIPY_METRIC[distance])
    z = single_link(builder, slack, distinct, tree(kind, distinct, distance, precompute), distance).to_scipy_linkage()
    np.testing.assert_array_equal(z[:, [0, 1, 3]], ref[:, [0, 1, 3]])
    np.testing.assert_allclose(z[:, 2], ref[:, 2], rtol=1e-12)


@pytest.mark.parametrize("kind", ["vp", "cover"])
@pytest.mark.parametrize("distance", list(SCIPY_METRIC))
def test_boruvka_over_many_phases_equals_scipy(kind, distance):
    # Tight blobs far apart: the blobs close early, and their points go on
    # proposing across the gaps for several phases.
    rng = np.random.default_rng(11)
    centres = rng.random((8, 3)) * 40
    x = np.vstack([c + rng.random((60, 3)) for c in centres])
    ref = linkage(x, "single", metric=SCIPY_METRIC[distance])
    z = single_link("boruvka_searchers", None, x, tree(kind, x, distance), distance).to_scipy_linkage()
    np.testing.assert_array_equal(z[:, [0, 1, 3]], ref[:, [0, 1, 3]])
    np.testing.assert_allclose(z[:, 2], ref[:, 2], rtol=1e-12)


@pytest.mark.parametrize("kind", ["vp", "cover"])
@pytest.mark.parametrize("distance", ["euclidean", "manhattan"])
def test_boruvka_over_many_search_blocks_equals_scipy(kind, distance):
    # Enough points for several blocks of a phase's searches, each holding
    # points of many sets, on tie-free data: the sets' proposals combined
    # across blocks are the ones a single pass over the points makes.
    rng = np.random.default_rng(12)
    centres = rng.random((12, 4)) * 30
    x = centres[rng.integers(0, 12, 2000)] + rng.random((2000, 4))
    ref = linkage(x, "single", metric=SCIPY_METRIC[distance])
    z = single_link("boruvka_searchers", None, x, tree(kind, x, distance), distance).to_scipy_linkage()
    np.testing.assert_array_equal(z[:, [0, 1, 3]], ref[:, [0, 1, 3]])
    np.testing.assert_allclose(z[:, 2], ref[:, 2], rtol=1e-12)


# Borůvka over tied and tie-free data for each tree and two distances, one
# line per run with the hash of everything `{call}` returns.
BORUVKA_POOL_SCRIPT = """
import hashlib
import numpy as np
from revuvu import _vesk
def flat(o):
    if isinstance(o, dict):
        return [(k, flat(v)) for k, v in sorted(o.items())]
    if isinstance(o, (list, tuple)):
        return [flat(v) for v in o]
    if isinstance(o, np.ndarray):
        return (o.dtype.str, o.shape, o.tobytes())
    return o
rng = np.random.default_rng(4)
centres = rng.uniform(-20, 20, size=(6, 3))
lattice = np.array([(i, j) for i in range(55) for j in range(55)], float)
data = {{
    "duplicates": rng.integers(0, 10, size=(3000, 2)).astype(float),
    "cells": rng.integers(0, 16, size=(3000, 3)).astype(float),
    "lattice": lattice[rng.permutation(len(lattice))],
    "blobs": centres[rng.integers(0, 6, 3000)] + rng.normal(size=(3000, 3)),
}}
for name, x in data.items():
    for kind in ("vp", "cover"):
        for distance in ("euclidean", "manhattan"):
            index = getattr(_vesk, f"build_{{kind}}_tree_f64")(x, distance)
            out = {call}
            print(name, kind, distance, hashlib.sha256(repr(flat(out)).encode()).hexdigest())
"""


def test_boruvka_is_the_same_for_every_pool_size():
    call = "_vesk.boruvka_searchers_single_link_f64(x, index, distance).to_scipy_linkage()"
    outputs = outputs_per_pool_size(BORUVKA_POOL_SCRIPT.format(call=call), (1, 2, 4))
    assert len(outputs[0].splitlines()) == 16
    assert outputs[1] == outputs[0] and outputs[2] == outputs[0]


@pytest.mark.parametrize("builder, slack", RUNS)
def test_float32_equals_scipy(distinct, builder, slack):
    x = distinct.astype(np.float32)
    h = single_link(builder, slack, x, tree("cover", x), "euclidean")
    assert type(h).__name__ == "MergeHistoryF32"
    ref = linkage(x.astype(np.float64), "single")
    z = h.to_scipy_linkage()
    np.testing.assert_array_equal(z[:, [0, 1, 3]], ref[:, [0, 1, 3]])
    np.testing.assert_allclose(z[:, 2], ref[:, 2], rtol=1e-5)


@pytest.mark.parametrize("builder, slack", RUNS)
@pytest.mark.parametrize("kind", ["vp", "cover"])
def test_ties_give_scipy_heights_and_partitions(builder, slack, kind):
    grid = np.array([[i, j] for i in range(6) for j in range(5)], float)
    x = np.vstack([grid, grid[:7], [[2.5, 2.0]]])  # duplicates and equal distances
    z = single_link(builder, slack, x, tree(kind, x, "manhattan"), "manhattan").to_scipy_linkage()
    ref = linkage(x, "single", metric="cityblock")
    np.testing.assert_array_equal(z[:, 2], ref[:, 2])
    for h in np.unique(ref[:, 2]):
        assert same_partition(fcluster(z, h, "distance"), fcluster(ref, h, "distance"))


def same_partition(a, b):
    return len(set(zip(a, b))) == len(set(a)) == len(set(b))


# --- edge cases, each for every builder -------------------------------------------------------


def rows(h):
    return [tuple(h.row(i)[:4]) for i in range(len(h))]


INF = float("inf")
EDGE_CASES = [
    # one point: no merges
    (np.array([[1.0, 2.0]]), []),
    (np.array([[0.0], [2.0]]), [(0, 1, 2.0, 2)]),
    # all equal: n - 1 merges at 0
    (np.zeros((4, 2)), [(0, 1, 0.0, 2), (2, 4, 0.0, 3), (3, 5, 0.0, 4)]),
    # two parts at +inf from each other (float32 sums overflow): joined at +inf, last
    (np.array([[-3e38], [-2.9e38], [3e38], [2.9e38]], np.float32),
     [(0, 1, np.float32(1e37), 2), (2, 3, np.float32(1e37), 2), (4, 5, INF, 4)]),
    # a NaN row is never found: it joins at +inf
    (np.array([[0.0, 0.0], [np.nan, 1.0], [0.0, 3.0]]), [(0, 2, 3.0, 2), (1, 3, INF, 3)]),
]


@pytest.mark.parametrize("builder, slack", RUNS)
@pytest.mark.parametrize("x, expected", EDGE_CASES)
def test_edge_cases(builder, slack, x, expected):
    got = rows(single_link(builder, slack, x, tree("vp", x, "manhattan"), "manhattan"))
    assert [r[:2] + r[3:] for r in got] == [r[:2] + r[3:] for r in expected]
    np.testing.assert_allclose([r[2] for r in got], [r[2] for r in expected], rtol=1e-6)


@pytest.mark.parametrize("builder, slack", RUNS)
def test_empty_data_is_refused_by_the_shape_check(builder, slack):
    # no tree holds zero points, so empty data never reaches the builder
    with pytest.raises(ValueError, match="shape"):
        single_link(builder, slack, np.zeros((0, 2)), tree("vp", np.zeros((1, 2))), "euclidean")


def test_buffered_slack_zero_panics():
    x = np.random.default_rng(0).random((5, 2))
    with pytest.raises(RuntimeError, match="^worker thread panicked$"):
        _vesk.buffered_search_single_link_f64(x, 0, tree("vp", x), "euclidean")


# --- private pieces: orders, forest, filters --------------------------------------------------


@pytest.mark.parametrize("order, records, expected", [
    ("mst", [(5, 2, 1.0), (3, 4, 1.0)], [(5, 2, 1.0), (3, 4, 1.0)]),
    ("boruvka", [(5, 2, 1.0), (3, 4, 1.0)], [(3, 4, 1.0), (5, 2, 1.0)]),
    ("mst", [(9, 1, 0.5), (1, 7, 0.5)], [(1, 7, 0.5), (9, 1, 0.5)]),
    ("boruvka", [(9, 1, 0.5), (1, 7, 0.5)], [(1, 7, 0.5), (9, 1, 0.5)]),
    ("mst", [(6, 2, 1.0), (2, 6, 1.0)], [(6, 2, 1.0), (2, 6, 1.0)]),  # stable
    ("boruvka", [(6, 2, 1.0), (2, 6, 1.0)], [(2, 6, 1.0), (6, 2, 1.0)]),
    ("mst", [(0, 1, 2.0), (0, 2, 1.0)], [(0, 2, 1.0), (0, 1, 2.0)]),
    ("mst", [(3, 4, 0.0), (1, 2, -0.0)], [(1, 2, -0.0), (3, 4, 0.0)]),
    ("mst", [(4, 1, 1.0), (0, 9, 1.0), (1, 2, 1.0)], [(0, 9, 1.0), (1, 2, 1.0), (4, 1, 1.0)]),
    ("mst", [(4, 9, np.nan), (1, 3, 0.5)], [(1, 3, 0.5), (4, 9, np.nan)]),  # NaN after every number
    ("candidates", [(2.0, 8), (2.0, 3), (1.0, 9)], [(1.0, 9), (2.0, 3), (2.0, 8)]),
    ("candidates", [(np.nan, 1), (3.0, 2)], [(3.0, 2), (np.nan, 1)]),
])
def test_edge_orders(order, records, expected):
    got = t.edge_order(order, records)
    assert [tuple(map(str, g)) for g in got] == [tuple(map(str, e)) for e in expected]


@pytest.mark.parametrize("n", [5, 21, 60])
def test_long_sorts_are_stable_and_ordered(n):
    rng = np.random.default_rng(n)
    edges = [(int(a), int(b), float(d)) for a, b, d in
             zip(rng.integers(0, 9, n), rng.integers(0, 9, n), rng.integers(0, 4, n))]
    key = {"mst": lambda e: (e[2], min(e[:2]), max(e[:2])), "boruvka": lambda e: (e[2], e[0], e[1])}
    for order in key:
        assert t.edge_order(order, edges) == sorted(edges, key=key[order])


def test_forest_accepts_joining_edges_and_replays_in_merge_order():
    flags, parent, stored, history = t.forest_run(4, [(2, 3, 1.0), (0, 1, 1.0), (1, 2, 0.5), (3, 3, 0.1), (0, 3, 9.0)])
    assert flags == [True, True, True, False, False]
    assert stored == [(2, 3, 1.0), (0, 1, 1.0), (1, 2, 0.5)]  # orientation kept
    assert history == [(1, 2, 0.5, 2), (0, 4, 1.0, 3), (3, 5, 1.0, 4)]
    # equal sizes: the first argument's root survives; a pair outranks a singleton
    assert t.forest_run(2, [(1, 0, 1.0)])[1] == [1, 1]
    assert t.forest_run(3, [(0, 1, 1.0), (2, 1, 1.0)])[1] == [0, 0, 0]


def test_forest_completion_joins_components_at_infinity():
    _, _, _, short = t.forest_run(5, [(3, 4, 2.0), (1, 0, 1.0)])
    assert short == [(0, 1, 1.0, 2), (3, 4, 2.0, 2)]
    _, _, _, full = t.forest_run(5, [(3, 4, 2.0), (1, 0, 1.0)], True)
    assert full == [(0, 1, 1.0, 2), (3, 4, 2.0, 2), (2, 5, INF, 3), (6, 7, INF, 5)]


def test_forest_filter_cache_transitions():
    # {0, 1} and {2, 3}; node [0, 1, 2, 3] (first point 0) and node [4] alone
    answers, cache = t.filter_run("forest", 5, [
        ("union", 0, 1), ("union", 2, 3),
        (0, "point", 0), (0, "point", 1), (0, "point", 2),
        (0, "node", [0, 1, 2, 3]),    # mixed: cached with the first differing point 2
        ("union", 1, 2),              # the witnesses merge
        (3, "node", [0, 1, 2, 3]),    # rescanned: uniform in the query's component
        ("union", 3, 4),              # the root changes by renaming
        (4, "node", [0, 1, 2, 3]),    # uniform entry re-found from the stored root
        (4, "node", [4]),
    ])
    assert answers[2:6] == [True, True, False, False]
    assert answers[7:] == [True, None, True, True]
    assert cache[0] == 0 and cache[4] == 0


def test_chain_filter_over_two_excluded_clusters():
    queries = [("union", 0, 1), ("union", 2, 3),
               (None, "node", [0, 1, 2, 3]),  # two clusters, both excluded: never skipped
               (None, "node", [1, 0]),        # inside one excluded cluster
               (None, "node", [3, 2]), (None, "node", [4, 5]),
               (None, "point", 0), (None, "point", 3), (None, "point", 4)]
    answers, cache = t.filter_run("chain", 6, queries, [0, 2])
    assert answers[2:] == [False, True, True, False, True, True, False]
    assert cache[0] == (2 | 0x80000000) and cache[1] == 0
    answers, _ = t.filter_run("chain", 6, queries, [2])
    assert answers[2:] == [False, False, True, False, False, True, False]


# --- interrupt and memory ---------------------------------------------------------------------


@pytest.mark.parametrize("builder, slack", [("restarting_search", None), ("boruvka_searchers", None), ("lazy_buffered_search", 1)])
def test_ctrl_c_stops_the_call_promptly(builder, slack):
    x = np.random.default_rng(0).random((60_000, 8)).astype(np.float32)  # runs for seconds
    index = tree("cover", x)
    assert interrupted_after(0.3, lambda: single_link(builder, slack, x, index, "euclidean")) < 1.0
    small = x[:30]
    assert len(single_link(builder, slack, small, tree("cover", small), "euclidean")) == 29
