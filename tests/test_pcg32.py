"""The PCG32 generator and the draws of the seedings: the Python reference
is pinned to published outputs, and the native module must pick exactly
the rows the reference picks."""

import numpy as np
import pytest
from pcg32_ref import Pcg32, weighted_seeding

from revuvu import _vesk


def test_reference_matches_published_pcg32_outputs():
    # pcg32-demo: pcg32_srandom(42, 54), first six outputs.
    g = Pcg32.from_stream(42, 54)
    assert [g.next_u32() for _ in range(6)] == [
        0xA15C02B7, 0x7B47F409, 0xBA1D3330, 0x83D2F293, 0xBFA4784B, 0xCBED606E]


def test_reference_seed_zero_expansion():
    g = Pcg32.from_seed(0)
    assert (g.state, g.increment) == (0xFC470875CCE5F8BE, 0xAD6CAD067346F087)
    assert [g.next_u32() for _ in range(3)] == [298703107, 4236525527, 336081875]


def initial(data, k, init, seed=None, fn=_vesk.lloyd_f64):
    """The initial centres and labels: Lloyd returns them with max_iter 0."""
    centres, labels, n_iter, _, _ = fn(data, _vesk.KMeansParams(k, max_iter=0, seed=seed, init=init))
    assert n_iter == 1
    return centres, labels


@pytest.mark.parametrize("n,k,seed", [(10, 3, 0), (10, 10, 1), (1000, 17, 12345), (5, 5, 7), (2**20, 4, 2**64 - 1)])
def test_random_rows_are_floyd_samples(n, k, seed):
    data = np.arange(n, dtype=np.float64).reshape(n, 1)
    centres, _ = initial(data, k, "random", seed)
    expected = Pcg32.from_seed(seed).sample_distinct(n, k)
    assert centres[:, 0].astype(np.int64).tolist() == expected


def test_absent_seed_and_absent_init_are_random_with_seed_zero():
    data = np.arange(50, dtype=np.float64).reshape(25, 2)
    base, _ = initial(data, 4, "random", 0)
    for init, seed in [(None, None), ("random", None), (None, 0)]:
        np.testing.assert_array_equal(initial(data, 4, init, seed)[0], base)


def test_first_ignores_the_seed():
    data = np.arange(40, dtype=np.float32).reshape(20, 2)
    for seed in (None, 0, 99):
        centres, _ = initial(data, 5, "first", seed, fn=_vesk.lloyd_f32)
        np.testing.assert_array_equal(centres, data[:5])


@pytest.mark.parametrize("dtype,fn", [(np.float64, _vesk.lloyd_f64), (np.float32, _vesk.lloyd_f32)])
@pytest.mark.parametrize("geometric", [False, True])
@pytest.mark.parametrize("n,d,k,seed", [(40, 2, 5, 3), (1100, 3, 6, 11), (30, 1, 1, 5)])
def test_weighted_seeding_matches_reference(dtype, fn, geometric, n, d, k, seed):
    # n = 1100 takes the parallel distance pass; its values must be the same.
    rng = np.random.default_rng(seed)
    data = rng.normal(size=(n, d)).astype(dtype)
    centres, labels = initial(data, k, "kgeometric++" if geometric else "kmeans++", seed, fn=fn)
    ref_centres, ref_labels, _ = weighted_seeding(data, k, seed, geometric)
    np.testing.assert_array_equal(centres, ref_centres)
    np.testing.assert_array_equal(labels, ref_labels)


def test_float_draws_differ_between_element_types_but_first_index_does_not():
    data = np.random.default_rng(1).normal(size=(60, 2))
    c64, _ = initial(data, 1, "kmeans++", 9)
    c32, _ = initial(data.astype(np.float32), 1, "kmeans++", 9, fn=_vesk.lloyd_f32)
    np.testing.assert_array_equal(c64.astype(np.float32), c32)
