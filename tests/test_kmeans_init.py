"""The initialisation internals through the private test module: PCG32
draws, the seedings with their per-point bookkeeping, and the centre-matrix
helpers."""

import math

import numpy as np
import pytest
from pcg32_ref import Pcg32, weighted_seeding

from revuvu import _vesk_testing as t


def fault_text(call, *args):
    """The text of the internal fault a call ends in (the panic exception)."""
    with pytest.raises(BaseException) as info:
        call(*args)
    assert not isinstance(info.value, Exception)
    return str(info.value)


# --- PCG32 -------------------------------------------------------------------------------

def test_seed_zero_vectors():
    assert t.pcg32_state(0) == (0xFC470875CCE5F8BE, 0xAD6CAD067346F087)
    assert t.pcg32_draws(0, "u32", 3)[0] == [298703107, 4236525527, 336081875]


@pytest.mark.parametrize("seed", [1, 42, 2**32 + 7, 2**64 - 1])
def test_seed_expansion_and_outputs(seed):
    ref = Pcg32.from_seed(seed)
    assert t.pcg32_state(seed) == (ref.state, ref.increment)
    draws, state = t.pcg32_draws(seed, "u32", 20)
    assert draws == [ref.next_u32() for _ in range(20)] and state == ref.state


@pytest.mark.parametrize("bound", [1, 2, 3, 10, 1000, 2**31 + 1, 2**32 - 1, 2**32, 2**32 + 1, 3 * 2**40 + 5, 2**64 - 1])
def test_uniform_index(bound):
    for seed in (0, 5):
        ref = Pcg32.from_seed(seed)
        draws, state = t.pcg32_draws(seed, "index", 200, bound)
        assert draws == [ref.uniform_index(bound) for _ in range(200)]
        assert state == ref.state  # the same number of outputs consumed


@pytest.mark.parametrize("kind,dtype", [("f32", np.float32), ("f64", np.float64)])
def test_unit_float(kind, dtype):
    ref = Pcg32.from_seed(3)
    draws, state = t.pcg32_draws(3, kind, 100)
    expected = [float(ref.unit_float(dtype)) for _ in range(100)]
    assert draws == expected and state == ref.state
    assert all(0.0 <= v < 1.0 for v in draws)


@pytest.mark.parametrize("length,amount", [(10, 0), (10, 3), (10, 10), (100000, 50), (7, 6)])
def test_sample_distinct_indices(length, amount):
    ref = Pcg32.from_seed(9)
    draws, state = t.pcg32_draws(9, "distinct", amount, length)
    assert draws == ref.sample_distinct(length, amount)
    assert len(set(draws)) == amount and all(0 <= v < length for v in draws)
    assert state == ref.state  # amount 0 draws nothing


def test_draw_faults():
    assert fault_text(t.pcg32_draws, 0, "index", 1, 0) == "cannot sample empty range"
    assert fault_text(t.pcg32_draws, 0, "distinct", 4, 3) == \
        "`amount` of samples must be less than or equal to `length`"


# --- seeding with bookkeeping ------------------------------------------------------------------

def nearest_two(data, centres):
    """Nearest and second-nearest centre, ties to the lower index; exact
    for two columns (the sum of two terms has one rounding)."""
    dist = ((data[:, None, :] - centres[None, :, :]) ** 2).sum(axis=2)
    first = dist.argmin(axis=1)
    rest = dist.copy()
    rest[np.arange(len(data)), first] = np.inf
    second = rest.argmin(axis=1)
    rows = np.arange(len(data))
    return first, dist[rows, first], second, rest[rows, second]


@pytest.mark.parametrize("method", ["kmeans++", "kgeometric++"])
@pytest.mark.parametrize("n,k,seed,grid", [(50, 4, 1, False), (1500, 6, 2, False), (80, 5, 3, True), (60, 2, 4, True)])
def test_bookkeeping_equals_a_full_assignment(method, n, k, seed, grid):
    rng = np.random.default_rng(seed)
    # A small integer grid gives many equal distances.
    data = rng.integers(0, 6, size=(n, 2)).astype(float) if grid else rng.normal(size=(n, 2))
    centres, _, _, _, _ = t.seeding(data, k, method, seed, "centres")
    ref_centres, ref_labels, ref_dist = weighted_seeding(data, k, seed, method == "kgeometric++")
    np.testing.assert_array_equal(centres, ref_centres)

    c1, labels, dist, _, _ = t.seeding(data, k, method, seed, "assignment")
    np.testing.assert_array_equal(c1, centres)
    np.testing.assert_array_equal(labels, ref_labels)
    np.testing.assert_array_equal(dist, ref_dist)

    c2, labels2, first, second_labels, second = t.seeding(data, k, method, seed, "two_nearest")
    np.testing.assert_array_equal(c2, centres)
    f, fd, s, sd = nearest_two(data, centres)
    np.testing.assert_array_equal(labels2, f)
    np.testing.assert_array_equal(first, fd)
    np.testing.assert_array_equal(second_labels, s)
    np.testing.assert_array_equal(second, sd)


def test_single_centre_bookkeeping():
    data = np.array([[0.0, 0.0], [3.0, 4.0], [np.nan, 1.0]])
    centres, labels, first, second_labels, second = t.seeding(data, 1, "kmeans++", 0, "two_nearest")
    j0 = Pcg32.from_seed(0).uniform_index(3)
    np.testing.assert_array_equal(centres, data[[j0]])
    assert labels.tolist() == [0, 0, 0] and second_labels.tolist() == [0, 0, 0]
    assert np.isinf(second).all()
    # The NaN row's distance never replaces the caller's +inf.
    assert np.isinf(first[2])


@pytest.mark.parametrize("form", ["assignment", "two_nearest"])
def test_line_example(form):
    # Points 0, 1, 3 with centres at 0 and 3, as the seeding picks them.
    data = np.array([[0.0], [1.0], [3.0]])
    for seed in range(200):
        centres, labels, first, second_labels, second = t.seeding(data, 2, "kmeans++", seed, form)
        if centres[:, 0].tolist() == [0.0, 3.0]:
            break
    assert labels.tolist() == [0, 0, 1] and first.tolist() == [0.0, 1.0, 0.0]
    if form == "two_nearest":
        assert second_labels.tolist() == [1, 1, 0] and second.tolist() == [9.0, 4.0, 9.0]


@pytest.mark.parametrize("form", ["assignment", "two_nearest"])
def test_other_methods_with_bookkeeping(form):
    data = np.arange(8.0).reshape(4, 2)
    for method in ("random", "first"):
        assert fault_text(t.seeding, data, 2, method, 0, form) == "Distances not provided by this initialization."
    fixed = np.array([[1.0, 1.0], [5.0, 5.0]])
    centres, labels, first, _, _ = t.seeding(data, 2, fixed, 0, form)
    np.testing.assert_array_equal(centres, fixed)
    assert labels.tolist() == [0] * 4 and np.isinf(first).all()


def test_weighted_seeding_faults():
    assert fault_text(t.seeding, np.empty((0, 2)), 2, "kmeans++", 0, "centres") == "cannot sample empty range"
    fault_text(t.seeding, np.ones((3, 2)), 0, "kmeans++", 0, "centres")


# --- centre helpers --------------------------------------------------------------------------------

@pytest.mark.parametrize("a,b,expected", [(1, 0, 0), (0, 1, 0), (2, 0, 1), (2, 1, 2), (3, 0, 3), (3, 2, 5),
                                          (2**32, 2**32 - 1, 2**32 * (2**32 - 1) // 2 + 2**32 - 1)])
def test_center_pair_index(a, b, expected):
    assert t.center_pair_index(a, b) == expected


def test_center_pair_index_of_a_centre_with_itself():
    assert fault_text(t.center_pair_index, 4, 4) == "assertion failed: a != b"


def eight_lane(terms):
    lanes = [0.0] * 8
    m = len(terms) - len(terms) % 8
    for g in range(0, m, 8):
        for lane in range(8):
            lanes[lane] += terms[g + lane]
    s = 0.0
    for v in lanes:
        s += v
    for v in terms[m:]:
        s += v
    return s


def test_frobenius_helpers():
    assert t.centre_helpers(np.array([[3.0, 4.0]]), np.array([[3.0, 4.0]])) == (5.0, 0.0)
    assert t.centre_helpers(np.empty((0, 3)), np.empty((0, 3))) == (0.0, 0.0)
    assert t.centre_helpers(np.empty((3, 0)), np.empty((3, 0))) == (0.0, 0.0)
    norm, dist = t.centre_helpers(np.array([[np.nan, 1.0]]), np.zeros((1, 2)))
    assert math.isnan(norm) and math.isnan(dist)
    # Nine columns: the ninth term comes after the eight lanes are combined.
    rng = np.random.default_rng(0)
    a, b = rng.normal(size=(5, 9)) * 1e3, rng.normal(size=(5, 9))
    norm, dist = t.centre_helpers(a, b)
    s = 0.0
    for row in a:
        s += eight_lane([float(v) * float(v) for v in row])
    assert norm == math.sqrt(s)
    s = 0.0
    for ra, rb in zip(a, b):
        s += eight_lane([(float(x) - float(y)) ** 2 for x, y in zip(ra, rb)])
    assert dist == math.sqrt(s)
    assert t.centre_helpers(b, a)[1] == dist
