"""Ctrl-C during the long stretches of the evaluation measures, local ID and
LDF: the ranking sort and walks, the contingency table and the matchings of
the external measures, the cophenetic merges and correlation, the C-index
sort, alid's searches per point and LDF's neighbour table. The signal comes
from another process (the measures keep the interpreter lock); each call
stops within a second of it, and the next call works."""

import time

import numpy as np
import pytest

from revuvu import _vesk as v
from test_interruptible import interrupted_from_outside, signal_from_outside

DELAY = 0.3
WITHIN = 1.0


def seconds_after_signal(call, delay=DELAY):
    """Seconds from the signal to the KeyboardInterrupt of `call`, repeated
    until the signal comes, so that a fast machine cannot finish first."""
    start = time.monotonic()
    with signal_from_outside(delay), pytest.raises(KeyboardInterrupt):
        while True:
            call()
    return time.monotonic() - start - delay


@pytest.fixture(scope="module")
def ranking():
    rng = np.random.default_rng(0)
    n = 20_000_000
    return rng.standard_normal(n), (rng.random(n) < 0.05).astype(np.uint8)


@pytest.mark.parametrize("name", ["outlier_adjusted_auprgc", "outlier_average_precision", "outlier_ndcg"])
def test_ranking_measures_stop_promptly(ranking, name):
    scores, labels = ranking
    measure = getattr(v, name)
    small = scores[:1000], labels[:1000]
    before = measure(*small)
    assert seconds_after_signal(lambda: measure(scores, labels)) < WITHIN
    assert measure(*small) == before


@pytest.fixture(scope="module")
def labelings():
    # Twenty million distinct labels, spread too widely for a direct table:
    # numbering them and counting the cells take seconds.
    n = 20_000_000
    labels = np.arange(n, dtype=np.int64)
    return labels * 3, labels % 1000


@pytest.mark.parametrize("name", ["pair_counting", "entropy_measures"])
def test_external_measures_stop_while_building_their_table(labelings, name):
    first, second = labelings
    measure = getattr(v, name)
    before = measure(first[:1000], second[:1000])
    assert seconds_after_signal(lambda: measure(first, second)) < WITHIN
    assert measure(first[:1000], second[:1000]) == before


@pytest.mark.parametrize("name", ["maximum_matching_accuracy", "pair_sets_index"])
def test_matching_measures_stop_during_the_assignment(name):
    # 3000 clusters on each side: an assignment of the order of 3000^3 steps.
    rng = np.random.default_rng(6)
    first, second = (rng.integers(0, 3000, 200_000).astype(np.int64) for _ in range(2))
    measure = getattr(v, name)
    before = measure(first[:500], second[:500])
    assert seconds_after_signal(lambda: measure(first, second)) < WITHIN
    assert measure(first[:500], second[:500]) == before


def chain_linkage(n):
    """Each row adds one object to the cluster of all before it: every merge
    is small, together n^2 / 2 pair writes."""
    r = np.arange(n - 1)
    return np.column_stack([np.where(r == 0, 0, n + r - 1), r + 1, r + 1.0, r + 2]).astype(np.float64)


def balanced_linkage(levels):
    """Pairs, then pairs of pairs, ...: the last merges are large."""
    n = 1 << levels
    rows, ids, sizes, next_id = [], list(range(n)), [1] * n, n
    for level in range(levels):
        merged, merged_sizes = [], []
        for a in range(0, len(ids), 2):
            rows.append([ids[a], ids[a + 1], float(level + 1), sizes[a] + sizes[a + 1]])
            merged.append(next_id)
            merged_sizes.append(sizes[a] + sizes[a + 1])
            next_id += 1
        ids, sizes = merged, merged_sizes
    return np.array(rows, dtype=np.float64)


@pytest.mark.parametrize("shape", ["chain", "balanced"])
@pytest.mark.parametrize("name", ["cophenetic_distance_vector", "cophenetic_corr"])
def test_cophenetic_measures_stop_promptly(shape, name):
    Z = chain_linkage(12_000) if shape == "chain" else balanced_linkage(13)
    call = (lambda: v.cophenetic_corr(Z, Z)) if name == "cophenetic_corr" else (lambda: v.cophenetic_distance_vector(Z))
    assert seconds_after_signal(call) < WITHIN
    small = np.array([[0, 1, 0.5, 2], [2, 3, 1.5, 3]], dtype=np.float64)
    np.testing.assert_array_equal(v.cophenetic_distance_vector(small), [0.5, 1.5, 1.5])


def test_c_index_sort_stops_promptly():
    # One coordinate: the pair distances cost little, sorting the two ends
    # of 72 million of them is the long part.
    n = 12_000
    data = np.random.default_rng(2).normal(size=(n, 1))
    labels = np.arange(n, dtype=np.int64) % 2
    assert seconds_after_signal(lambda: v.c_index_score(data, labels)) < WITHIN
    assert v.c_index_score(np.array([[0.0], [1.0], [10.0], [11.0]]), np.array([0, 0, 1, 1])) == 0.0


def alid(data, k, index):
    return v.local_intrinsic_dimensionality_f64(data, k, "alid", distance="euclidean", index=index)


def local_density_factor(data, k, index):
    return v.local_density_factor_f64(data, k, 1.0, 0.1, "gaussian", "euclidean", index=index)


@pytest.mark.parametrize(
    "call, seed, shape, k, delay",
    [
        # Two thousand searches of two thousand neighbours per point: seconds each.
        (alid, 3, (20_000, 4), 2000, 0.5),
        # 100,000 lists of 1000 neighbours: 1.6 GB that is no longer zeroed
        # up front, with no check, before the first search.
        (local_density_factor, 4, (100_000, 8), 1000, 0.1),
    ],
    ids=["alid_between_the_searches_of_one_point", "local_density_factor_at_once"],
)
def test_neighbour_searches_stop_promptly(call, seed, shape, k, delay):
    X = np.random.default_rng(seed).standard_normal(shape)
    index = v.build_kd_tree_f64(X)
    assert interrupted_from_outside(delay, lambda: call(X, k, index)) < delay + WITHIN
    small = X[:50]
    scores, _ = call(small, 5, v.build_kd_tree_f64(small))
    assert scores.shape == (50,) and np.all(np.isfinite(scores))


def test_copy_of_rows_in_another_layout_stops_promptly():
    # 1e8 rows not in row-major order (a broadcast view, which costs
    # nothing) are copied before the measure starts: 1.6 GB, seconds, which
    # poll for the signal as the measures do.
    data = np.broadcast_to(np.ones((1, 1)), (100_000_000, 2))
    labels = np.zeros(100_000_000, dtype=np.int64)
    assert interrupted_from_outside(DELAY, lambda: v.simplified_silhouette_score(data, labels)) < DELAY + WITHIN
