"""The eight-lane sums in wide registers (AVX2, AVX-512) against the
16-byte path: the same value bit for bit for the kernels and the pairwise
matrices that use them, on ordinary and extreme data, across the length at
which the wide path takes over. (The switch acts on the testing module's
copy of the kernels, so both paths run through its hooks.)"""

import numpy as np
import pytest

from revuvu import _vesk_testing as t


@pytest.fixture
def both_paths():
    """Calls f() with the wide forms on and then off; returns both values."""

    def run(f):
        previous = t.use_wide_lanes(True)
        try:
            wide = f()
            t.use_wide_lanes(False)
            narrow = f()
        finally:
            t.use_wide_lanes(previous)
        return wide, narrow

    return run


def data(n, d, dtype, extreme):
    rng = np.random.default_rng(d)
    x = rng.standard_normal((n, d))
    if extreme:
        # Values whose sums round differently in any other order: huge and
        # tiny magnitudes side by side, subnormals, and an inf and a NaN row.
        x *= 10.0 ** rng.integers(-30, 30, size=(n, d))
        x[1, 3] = 5e-324 if dtype == np.float64 else 1e-45
        x[2, 0] = np.inf
        x[3, 5] = np.nan
    return x.astype(dtype)


def assert_same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    assert a.dtype == b.dtype and a.shape == b.shape
    assert a.tobytes() == b.tobytes()


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("d", [31, 32, 33, 64, 71, 200])
@pytest.mark.parametrize("extreme", [False, True])
@pytest.mark.parametrize("metric", ["euclidean", "sqeuclidean", "cityblock"])
def test_pairwise_distances(both_paths, dtype, d, extreme, metric):
    # 41 rows: groups of four rows and the rest one by one.
    x = data(41, d, dtype, extreme)
    for condensed in (False, True):
        assert_same_bits(*both_paths(lambda: t.pairwise_lanes(x, metric, condensed)))


@pytest.mark.parametrize("name", ["squared_distance", "l1_distance", "squared_distance_unrolled"])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("d", [32, 40, 127])
def test_kernel_reductions(both_paths, name, dtype, d):
    x = data(4, d, dtype, True)
    for i, j in [(0, 1), (1, 3), (0, 2), (4, 5)]:
        a, b = (x[i], x[j]) if i < 4 else data(6, d, dtype, False)[i:j + 1]
        args = (name, a, b) if name == "squared_distance_unrolled" else (name, a, b, d)
        wide, narrow = both_paths(lambda: t.kernel_reduce(*args))
        assert np.array(wide).tobytes() == np.array(narrow).tobytes()


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("n, k, d", [(9, 13, 6), (33, 8, 64), (7, 30, 257)])
def test_point_centre_tiles(both_paths, dtype, n, k, d):
    p, c = data(max(n, 4), d, dtype, True)[:n], data(max(k, 4), d, dtype, True)[:k] * 3
    wide, narrow = both_paths(lambda: t.kernel_point_centres(p, c, d))
    assert_same_bits(wide, narrow)
