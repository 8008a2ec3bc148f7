"""Ctrl-C stops the hierarchical functions promptly, in the pool rows of the
working matrix and between merges, and the next call runs normally; and the
component filter of the Boruvka-style searches answers as a brute-force
look at the components would."""

import numpy as np
import pytest

from revuvu import _vesk, _vesk_testing as t
from test_interruptible import interrupted_from_outside, latency, sigint_after


def interrupted_after(delay, call):
    """Seconds from the signal to the KeyboardInterrupt of `call`."""
    with sigint_after(delay) as sent, pytest.raises(KeyboardInterrupt):
        call()
    return latency(sent)


@pytest.mark.parametrize("name, data, args", [
    # seconds of canberra distances: the signal comes while the pool builds the matrix
    ("anderberg_f32", lambda: np.random.default_rng(0).random((9000, 400)).astype(np.float32), ("average", "canberra")),
    # a quick matrix and thousands of full scans: the signal comes between merges
    ("agnes_f32", lambda: np.random.default_rng(1).random((4000, 2)).astype(np.float32), ("single", "euclidean")),
    ("slink_f32", lambda: np.random.default_rng(0).random((9000, 400)).astype(np.float32), ("canberra",)),
    # single linkage on rows without ties: the signal comes while Prim grows the spanning tree
    ("muellner_f32", lambda: np.random.default_rng(0).random((9000, 400)).astype(np.float32), ("single", "canberra")),
])
def test_ctrl_c_stops_the_call_promptly(name, data, args):
    x = data()
    assert interrupted_after(0.3, lambda: getattr(_vesk, name)(x, *args)) < 1.0
    small = x[:20]
    assert len(getattr(_vesk, name)(small, *args)) == 19


def test_ctrl_c_stops_a_restarting_search_over_a_deep_cover_tree():
    # Rows spread from 1e-300 to 1e52 along one axis of 16: a cover tree
    # thousands of levels deep, over which the search runs for minutes.
    x = np.zeros((8000, 16))
    x[:, 0] = np.geomspace(1e-300, 1e52, 8000)
    index = _vesk.build_cover_tree_f64(x, "euclidean")
    assert interrupted_after(0.5, lambda: _vesk.restarting_search_single_link_f64(x, index, "euclidean")) < 1.0
    small = x[::400]
    assert len(_vesk.restarting_search_single_link_f64(small, _vesk.build_cover_tree_f64(small), "euclidean")) == 19


def line_with_shrinking_gaps(n):
    """Points on a line whose gaps shrink from left to right: every point's
    nearest neighbour is the next one, so an NN-chain started at point 0
    grows through all n points before its first merge."""
    gaps = 2.0 - np.arange(n - 1) / n
    return np.concatenate([[0.0], np.cumsum(gaps)]).reshape(-1, 1)


def test_ctrl_c_stops_a_long_chain_growth():
    # 60,000 scans of 60,000 centres before the first merge
    x = line_with_shrinking_gaps(60_000)
    assert interrupted_from_outside(0.3, lambda: _vesk.geometric_nn_chain_f64(x, "centroid")) < 1.3
    assert len(_vesk.geometric_nn_chain_f64(x[:50], "centroid")) == 49


def test_ctrl_c_stops_the_copy_of_precomputed_distances():
    # the copy of 72 million distances into the working order, then the chain
    from scipy.spatial.distance import pdist
    condensed = pdist(np.random.default_rng(2).random((12_000, 4)))
    for name in ("nn_chain_f64", "muellner_f64"):
        assert interrupted_from_outside(0.1, lambda: getattr(_vesk, name)(condensed, "single", "precomputed")) < 1.1
    del condensed
    small = pdist(np.random.default_rng(2).random((30, 4)))
    assert _vesk.nn_chain_f64(small, "single", "precomputed").to_scipy_linkage().shape == (29, 4)


# --- the component filter --------------------------------------------------------------------


def roots(parent):
    def find(x):
        while parent[x] != x:
            x = parent[x]
        return x
    return [find(i) for i in range(len(parent))]


def test_component_filter_against_brute_force():
    rng = np.random.default_rng(8)
    n = 40
    nodes = [list(rng.choice(n, size=rng.integers(1, 8), replace=False)) for _ in range(30)]
    nodes = list({tuple(v)[0]: v for v in nodes}.values())  # one node per first point
    parent = list(range(n))
    queries = []
    for _ in range(200):
        if rng.random() < 0.2:
            queries.append(("union", int(rng.integers(n)), int(rng.integers(n))))
        elif rng.random() < 0.5:
            queries.append((int(rng.integers(n)), "point", int(rng.integers(n))))
        else:
            queries.append((int(rng.integers(n)), "node", [int(p) for p in nodes[rng.integers(len(nodes))]]))
    answers, _, _ = t.component_filter_run(parent, n, queries)
    # Replay the unions alone and judge every answer by the roots at its time.
    done = []
    for i, q in enumerate(queries):
        if q[0] == "union":
            _, _, p = t.component_filter_run(parent, n, [q for q in queries[: i + 1] if q[0] == "union"])
            done = p
            continue
        r = roots(done or parent)
        if q[1] == "point":
            assert answers[i] == (q[2] == q[0] or r[q[2]] == r[q[0]])
        else:
            assert answers[i] == all(r[p] == r[q[0]] for p in q[2])


def test_component_filter_cache_states():
    # forest: {0, 1, 2} rooted at 0, {3, 4} rooted at 3
    parent = [0, 0, 1, 3, 3]
    answers, cache, parent_after = t.component_filter_run(parent, 5, [
        (2, "point", 2),        # the query itself
        (2, "node", [1, 0, 2]),  # all in the query's component: cached as root 0
        (3, "node", [1, 0, 2]),  # another component: answered from the cache
        (0, "node", [4, 3, 1]),  # mixed: the witness 1 is cached
        ("union", 0, 3),
        (0, "node", [4, 3, 1]),  # merged since: re-examined and pruned
    ])
    assert answers == [True, True, False, False, None, True]
    assert cache[1] == 0 and cache[4] == 0
    assert parent_after[2] == 0  # compressed on the walk
