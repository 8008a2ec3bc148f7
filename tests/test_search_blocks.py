"""The building blocks of every search: the kNN heap with its tie list,
neighbour order and its sorts, the candidate and node queues, the cut of
stored neighbour lists and the k-d split selection."""

import math

import numpy as np
import pytest

from revuvu import _vesk_testing as t

INF = math.inf
NAN = math.nan


def pairs(result):
    d, i = result
    return [(float(a), int(b)) for a, b in zip(d, i)]


def heap(k, candidates):
    d = np.array([c[0] for c in candidates], dtype=np.float64)
    i = np.array([c[1] for c in candidates], dtype=np.int64)
    bounds, result = t.knn_heap_push_all(k, d, i)
    return list(bounds), pairs(result)


class TestKnnHeap:
    @pytest.mark.parametrize(
        "k, candidates, bounds, expected",
        [
            (0, [(1.0, 0), (2.0, 1)], [INF, INF], []),
            (3, [(2.0, 0), (1.0, 1)], [INF, INF], [(1.0, 1), (2.0, 0)]),
            (2, [(3.0, 0), (1.0, 1)], [INF, 3.0], [(1.0, 1), (3.0, 0)]),
            # every candidate tied with the k-th distance stays, ordered by index
            (2, [(5.0, i) for i in range(5)], [INF, 5, 5, 5, 5], [(5.0, i) for i in range(5)]),
            # a closer candidate evicts the greatest pair into the ties while the k-th distance stays
            (2, [(5.0, 0), (5.0, 1), (5.0, 2), (1.0, 3)], [INF, 5, 5, 5], [(1.0, 3), (5.0, 0), (5.0, 1), (5.0, 2)]),
            # the k-th distance falls strictly: the ties go
            (2, [(1.0, 0), (5.0, 1), (5.0, 2), (2.0, 3)], [INF, 5, 5, 2], [(1.0, 0), (2.0, 3)]),
            # an equal candidate never displaces a held pair, even with a smaller index
            (1, [(4.0, 9), (4.0, 2)], [4, 4], [(4.0, 2), (4.0, 9)]),
            # a greater candidate is dropped
            (1, [(1.0, 0), (7.0, 1)], [1, 1], [(1.0, 0)]),
        ],
    )
    def test_push_and_sorted_list(self, k, candidates, bounds, expected):
        got_bounds, got = heap(k, candidates)
        assert got_bounds == bounds
        assert got == expected

    def test_order_of_offers_does_not_matter(self):
        rng = np.random.default_rng(3)
        cands = [(float(rng.integers(0, 4)), i) for i in range(40)]
        reference = heap(5, cands)[1]
        for _ in range(10):
            rng.shuffle(cands)
            assert heap(5, cands)[1] == reference
        # all at or below the 5th smallest distance, by (distance, index)
        fifth = sorted(c[0] for c in cands)[4]
        assert reference == sorted(c for c in cands if c[0] <= fifth)

    @pytest.mark.parametrize(
        "k, candidates, numbers",
        [
            # a NaN offered to a full heap is dropped
            (2, [(1.0, 0), (2.0, 1), (NAN, 2), (2.0, 3)], [(1.0, 0), (2.0, 1), (2.0, 3)]),
            # a NaN taken while filling is displaced by any number
            (2, [(NAN, 0), (3.0, 1), (2.0, 2), (2.0, 3)], [(2.0, 2), (2.0, 3)]),
            (1, [(NAN, 5), (9.0, 1)], [(9.0, 1)]),
        ],
    )
    def test_nan_never_pushes_out_a_number(self, k, candidates, numbers):
        bounds, got = heap(k, candidates)
        assert [p for p in got if not math.isnan(p[0])] == numbers
        # no NaN pair sorts before a number
        seen_nan = False
        for d, _ in got:
            seen_nan = seen_nan or math.isnan(d)
            assert not (seen_nan and not math.isnan(d))
        assert not any(math.isnan(b) for b in bounds)

    def test_nan_held_while_filling_keeps_bound_open(self):
        bounds, got = heap(2, [(NAN, 0), (1.0, 1), (5.0, 2)])
        assert bounds == [INF, INF, 5.0]
        assert got == [(1.0, 1), (5.0, 2)]


class TestNeighbourOrder:
    @pytest.mark.parametrize(
        "a, b, order",
        [
            ((1.0, 9), (2.0, 3), -1),
            ((2.0, 3), (2.0, 7), -1),
            ((2.0, 7), (2.0, 7), 0),
            ((INF, 1), (INF, 0), 1),
            ((NAN, 5), (1.0, 8), 1),  # NaN after every number
            ((NAN, 5), (NAN, 8), -1),
        ],
    )
    def test_order(self, a, b, order):
        assert t.neighbour_order_of(a[0], a[1], b[0], b[1]) == order
        assert t.neighbour_order_of(b[0], b[1], a[0], a[1]) == -order

    @pytest.mark.parametrize("stable", [False, True])
    @pytest.mark.parametrize(
        "given, expected",
        [
            ([], []),
            ([(3.0, 1)], [(3.0, 1)]),
            ([(2.0, 7), (1.0, 9), (2.0, 3)], [(1.0, 9), (2.0, 3), (2.0, 7)]),
            ([(INF, 1), (INF, 0)], [(INF, 0), (INF, 1)]),
            ([(NAN, 5), (1.0, 8), (NAN, 2), (0.5, 9)], [(0.5, 9), (1.0, 8), (NAN, 2), (NAN, 5)]),
        ],
    )
    def test_sorts(self, stable, given, expected):
        d = np.array([p[0] for p in given], dtype=np.float64)
        i = np.array([p[1] for p in given], dtype=np.int64)
        got = pairs(t.sort_neighbour_pairs(d, i, stable))
        assert [(x if not math.isnan(x) else "nan", j) for x, j in got] == [
            (x if not math.isnan(x) else "nan", j) for x, j in expected
        ]

    @pytest.mark.parametrize("stable", [False, True])
    def test_long_lists_with_nan_sort_totally(self, stable):
        rng = np.random.default_rng(11)
        d = rng.integers(0, 5, 200).astype(np.float64)
        d[rng.random(200) < 0.2] = np.nan
        i = rng.permutation(200).astype(np.int64)
        got_d, got_i = t.sort_neighbour_pairs(d, i, stable)
        key = [(1 if math.isnan(x) else 0, 0 if math.isnan(x) else x, j) for x, j in zip(d, i)]
        order = sorted(range(200), key=lambda j: key[j])
        assert list(got_i) == [int(i[j]) for j in order]


def run_queue(kind, steps):
    keys = np.array([s[0] for s in steps], dtype=np.float64)
    ids = np.array([s[1] for s in steps], dtype=np.int64)
    pops = np.array([s[2] for s in steps], dtype=np.int64)
    return [(("nan" if math.isnan(k) else k), i) for k, i in pairs(t.queue_run(kind, keys, ids, pops))]


class ReferenceMinHeap:
    """The push and pop moves of the node queue, written out in Python."""

    def __init__(self, before):
        self.a = []
        self.before = before

    def sift_up(self, i, e):
        while i > 0:
            parent = (i - 1) // 2
            if not self.before(e, self.a[parent]):
                break
            self.a[i] = self.a[parent]
            i = parent
        self.a[i] = e

    def push(self, e):
        self.a.append(e)
        self.sift_up(len(self.a) - 1, e)

    def pop(self):
        if not self.a:
            return None
        last = self.a.pop()
        if not self.a:
            return last
        root, hole, n = self.a[0], 0, len(self.a)
        while 2 * hole + 1 < n:
            left, right = 2 * hole + 1, 2 * hole + 2
            child = right if right < n and not self.before(self.a[left], self.a[right]) else left
            self.a[hole] = self.a[child]
            hole = child
        self.sift_up(hole, last)
        return root


class TestQueues:
    def test_candidates_nearest_first_ties_by_point(self):
        steps = [(0.5, 7, 0), (0.5, 3, 0), (0.1, 9, 0), (2.0, 1, 5)]
        assert run_queue("candidate", steps) == [(0.1, 9), (0.5, 3), (0.5, 7), (2.0, 1), ("nan", -1)]

    @pytest.mark.parametrize("kind", ["candidate", "node"])
    def test_empty_and_single(self, kind):
        assert run_queue(kind, [(1.5, 4, 2)]) == [(1.5, 4), ("nan", -1)]

    def test_nan_candidates_leave_last(self):
        steps = [(NAN, 1, 0), (3.0, 8, 0), (NAN, 0, 0), (1.0, 5, 4)]
        assert run_queue("candidate", steps) == [(1.0, 5), (3.0, 8), ("nan", 0), ("nan", 1)]

    def test_node_queue_equal_keys_leave_in_heap_order(self):
        rng = np.random.default_rng(5)
        steps = [(float(rng.integers(0, 3)), j, int(rng.integers(0, 3)) if j % 3 == 2 else 0) for j in range(60)]
        steps[-1] = (steps[-1][0], steps[-1][1], 100)
        ref = ReferenceMinHeap(lambda a, b: a[0] < b[0])
        expected = []
        for key, ident, pops in steps:
            ref.push((key, ident))
            for _ in range(pops):
                e = ref.pop()
                expected.append(("nan", -1) if e is None else e)
        assert run_queue("node", steps) == expected

    def test_node_queue_nan_keys_leave_last(self):
        steps = [(NAN, 0, 0), (2.0, 1, 0), (1.0, 2, 0), (NAN, 3, 0), (0.5, 4, 5)]
        got = run_queue("node", steps)
        assert got[:3] == [(0.5, 4), (1.0, 2), (2.0, 1)]
        assert sorted(i for _, i in got[3:]) == [0, 3]


class TestStoredLists:
    STORED = [(0.0, 4), (1.0, 2), (1.0, 5), (1.0, 7)]

    @pytest.mark.parametrize(
        "stored, k, expected",
        [
            ([], 3, []),
            (STORED, 1, STORED[:1]),
            (STORED, 2, STORED),
            (STORED, 3, STORED),
            (STORED, 10, STORED),
            ([(NAN, 1), (1.0, 2)], 2, []),
        ],
    )
    def test_cut(self, stored, k, expected):
        d = np.array([p[0] for p in stored], dtype=np.float64)
        i = np.array([p[1] for p in stored], dtype=np.int64)
        assert pairs(t.trim_stored_list(d, i, k)) == expected


class TestSplitSelection:
    @pytest.mark.parametrize("seed", range(5))
    def test_median_partition(self, seed):
        rng = np.random.default_rng(seed)
        values = rng.integers(0, 6, 31).astype(np.float64)
        lo, hi = 3, 28
        pos = t.select_split_column(values, lo, hi)
        assert sorted(pos[lo:hi]) == list(range(lo, hi))
        assert list(pos[:lo]) == list(range(lo)) and list(pos[hi:]) == list(range(hi, 31))
        mid = (lo + hi) // 2
        pivot = values[pos[mid]]
        assert pivot == np.sort(values[lo:hi])[mid - lo]
        assert all(values[p] <= pivot for p in pos[lo:mid])
        assert all(values[p] >= pivot for p in pos[mid + 1:hi])

    def test_two_points_put_the_larger_at_mid(self):
        assert list(t.select_split_column(np.array([5.0, 2.0]), 0, 2)) == [1, 0]
        assert list(t.select_split_column(np.array([7.0]), 0, 1)) == [0]

    def test_nan_coordinates_still_give_a_permutation(self):
        values = np.array([3.0, np.nan, 1.0, np.nan, 2.0, 0.0, np.nan])
        pos = t.select_split_column(values, 0, 7)
        assert sorted(pos) == list(range(7))
        # NaN ranks after every number
        assert values[pos[3]] == 3.0 and all(np.isnan(values[p]) for p in pos[4:])


class TestRowPassCancel:
    @pytest.mark.parametrize("nq, cancel_at, searched, error", [
        (10, 100, 10, None),   # never cancelled: every row
        (10, 3, 4, "interrupted"),  # the row that sees the flag set does not start
        (10, 9, 10, None),  # set during the last row: no row is refused
        (0, 0, 0, None),
    ])
    def test_no_row_starts_after_cancel(self, nq, cancel_at, searched, error):
        assert t.query_rows_cancel_probe(nq, cancel_at) == (searched, error)
