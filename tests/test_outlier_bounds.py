"""COP and aLOCI on extreme input: sizes that cannot exist are refused with
MemoryError before any work, and long runs stop on Ctrl-C from another
process within a second."""

import numpy as np
import pytest

from revuvu import _vesk as v
from test_interruptible import interrupted_from_outside

SUFFIXES = {np.float64: "f64", np.float32: "f32"}


def cop(X, index, k=5):
    s = SUFFIXES[X.dtype.type]
    return getattr(v, f"correlation_outlier_probabilities_{s}")(X, k, 0.99, "chi2", "euclidean", index=index)


def aloci(X, g, nmin=5, alpha=4):
    s = SUFFIXES[X.dtype.type]
    return getattr(v, f"approximate_local_correlation_integral_{s}")(X, nmin, alpha, g, 1, distance="euclidean")


@pytest.mark.huge_alloc
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_cop_refuses_a_local_covariance_beyond_memory(dtype):
    # 2^20 columns: each local covariance would take 8 TB.
    X = np.zeros((6, 2**20), dtype)
    X[:, :3] = np.random.default_rng(0).standard_normal((6, 3))
    with pytest.raises(MemoryError):
        cop(X, getattr(v, f"build_vp_tree_{SUFFIXES[dtype]}")(X, "euclidean"))


@pytest.mark.huge_alloc
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("g", [2**31, 2**40, 2**63])
def test_aloci_refuses_grids_beyond_memory(dtype, g):
    X = np.random.default_rng(0).standard_normal((40, 3)).astype(dtype)
    with pytest.raises(MemoryError):
        aloci(X, g)


def test_aloci_answers_ctrl_c_among_many_grids():
    # 2^20 grids over 40 rows take more than a minute to build and score.
    X = np.random.default_rng(0).standard_normal((40, 3))
    delay = 1.5
    assert interrupted_from_outside(delay, lambda: aloci(X, 2**20)) - delay < 1.0


def test_cop_answers_ctrl_c_while_a_local_covariance_is_formed():
    # 1,000 neighbours in 400 columns: each covariance takes a good part of a
    # second to form, so the signal lands while one is formed. The columns
    # stay few enough that one decomposition, which cannot be interrupted,
    # ends well within the second even on a slow two-core machine.
    X = np.random.default_rng(0).standard_normal((1001, 400))
    index = v.build_vp_tree_f64(X, "euclidean")
    delay = 1.0
    assert interrupted_from_outside(delay, lambda: cop(X, index, k=1000)) - delay < 1.0
