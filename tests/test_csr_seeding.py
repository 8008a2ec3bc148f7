"""Seeding k-means centres from a CSR matrix: every method gives the
centres of the same seeding over the dense matrix the CSR stands for."""
import numpy as np
import pytest
from csr_cases import awkward_csr, csr_like
from pcg32_ref import Pcg32

from revuvu import _vesk_testing as t

INDEX_WIDTHS = [(np.int32, np.int32), (np.int32, np.int64), (np.int64, np.int32), (np.int64, np.int64)]


def fault_text(call, *args):
    with pytest.raises(BaseException) as info:
        call(*args)
    assert not isinstance(info.value, Exception)
    return str(info.value)


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("method", ["random", "first", "kmeans++", "kgeometric++", "fixed"])
@pytest.mark.parametrize("widths", INDEX_WIDTHS)
def test_sparse_seeding_equals_dense_seeding(dtype, method, widths):
    rng = np.random.default_rng(3)
    m, dense = awkward_csr(rng, 40, 9, dtype, 4, *widths)
    k = 6
    init = dense[[5, 1, 0, 9, 2, 4]].copy() if method == "fixed" else method
    for seed in (0, 11):
        got = t.seeding_over(m, k, init, seed)
        assert got.dtype == dtype
        np.testing.assert_array_equal(got, t.seeding_over(dense, k, init, seed))
    if method == "first":
        np.testing.assert_array_equal(got, dense[:k])


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_random_rows_draw_the_sampler_rows(dtype):
    rng = np.random.default_rng(4)
    m, dense = awkward_csr(rng, 30, 5, dtype)
    for k in (0, 7, 30):
        rows = Pcg32.from_seed(8).sample_distinct(30, k)
        np.testing.assert_array_equal(t.seeding_over(m, k, "random", 8, True), dense[rows])
        np.testing.assert_array_equal(t.seeding_over(m, k, "random", 8), dense[rows])


def test_weighted_seeding_on_many_rows():
    # From 1024 rows the distance passes run on the pool.
    rng = np.random.default_rng(5)
    m, dense = awkward_csr(rng, 1100, 12, np.float64, 6)
    for method in ("kmeans++", "kgeometric++"):
        got = t.seeding_over(m, 5, method, 2)
        np.testing.assert_array_equal(got, t.seeding_over(dense, 5, method, 2))
        assert len({tuple(r) for r in got}) == 5


def test_seeding_faults():
    m = csr_like(np.array([1.0, 2.0]), [0, 1], [0, 1, 2], (2, 3))
    empty = csr_like(np.zeros(0), [], [0], (0, 3))
    assert fault_text(t.seeding_over, m, 3, "random", 0) == "`amount` of samples must be less than or equal to `length`"
    assert fault_text(t.seeding_over, m, 3, "first", 0) == "assertion failed: index < dim"
    for method in ("kmeans++", "kgeometric++"):
        assert fault_text(t.seeding_over, empty, 2, method, 0) == "cannot sample empty range"
        fault_text(t.seeding_over, m, 0, method, 0)
    # Nothing to place: no fault.
    assert t.seeding_over(empty, 0, "random", 0).shape == (0, 3)
    assert t.seeding_over(empty, 0, "first", 0).shape == (0, 3)
