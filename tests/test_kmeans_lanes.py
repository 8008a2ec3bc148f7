"""The k-means vector kernels on every instruction set the processor has
(16-byte generic, AVX2, AVX-512): each k-means function that measures the
centres packed in registers gives _vesk's result bit for bit on each path.
(The switch acts on the testing module's copy of the kernels, so the
narrower paths run through its kmeans_run hook.)"""

import numpy as np
import pytest
import scipy.sparse as sp

from revuvu import _vesk
from revuvu import _vesk_testing as t

SUFFIX = {np.float32: "f32", np.float64: "f64"}
DENSE = ["lloyd", "lloyd_naive", "macqueen", "tkmeans", "elkan", "simp_elkan", "hamerly", "simp_hamerly",
         "exponion", "shallot"]
SPHERICAL = ["spherical_lloyd", "spherical_elkan", "spherical_simp_elkan", "spherical_hamerly",
             "spherical_simp_hamerly"]
LEVELS = ["generic", "avx2", "avx512"]


@pytest.fixture(params=LEVELS)
def level(request):
    """Runs the testing module's kernels on one level, skipped where the
    processor lacks it."""
    before = t.kmeans_lanes(request.param)
    try:
        taken = t.kmeans_lanes(request.param)
        if taken != request.param:
            pytest.skip(f"no {request.param} on this processor")
        yield request.param
    finally:
        t.kmeans_lanes(before)


def data_with(kind, n, d, dtype, seed):
    rng = np.random.default_rng(seed)
    if kind == "ties":
        # Small integers: many equal distances and similarities.
        x = rng.integers(-2, 3, size=(n, d)).astype(np.float64)
        x[n // 2:] = x[: n - n // 2]
    else:
        x = rng.standard_normal((n, d))
    if kind == "unit" or kind == "ties":
        norms = np.linalg.norm(x, axis=1, keepdims=True)
        x = x / np.where(norms == 0, 1, norms)
    return np.ascontiguousarray(x, dtype=dtype)


def same_bits(got, expected):
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        if isinstance(e, np.ndarray):
            assert g.dtype == e.dtype and g.shape == e.shape and g.tobytes() == e.tobytes()
        else:
            assert g == e or (g != g and e != e)


# d across the eight-lane groups and tails; k across one and several
# registers of centres with a partial last block.
CASES = [(3, 5), (8, 17), (19, 33), (67, 40)]


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("d, k", CASES)
@pytest.mark.parametrize("kind", ["normal", "ties"])
@pytest.mark.parametrize("tol", [0.0, 1e-4])
def test_dense_forms_on_every_level(level, dtype, d, k, kind, tol):
    x = data_with(kind, 240, d, dtype, d * k)
    init = x[:k].copy()
    for name in DENSE:
        extra = (0.1,) if name == "tkmeans" else ()
        expected = getattr(_vesk, f"{name}_{SUFFIX[dtype]}")(
            x, _vesk.KMeansParams(k, max_iter=12, tol=tol, init=init), *extra)
        same_bits(t.kmeans_run(name, x, init, 12, tol, *extra), expected)


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("d, k", CASES)
@pytest.mark.parametrize("kind", ["unit", "ties"])
@pytest.mark.parametrize("tol", [0.0, 1e-4])
def test_spherical_forms_on_every_level(level, dtype, d, k, kind, tol):
    x = data_with(kind, 240, d, dtype, d + k)
    x[np.abs(x) < 0.4] = 0  # sparse enough for the CSR rows to skip columns
    init = x[:k].copy()
    csr = sp.csr_matrix(x)
    for name in SPHERICAL:
        params = _vesk.KMeansParams(k, max_iter=12, tol=tol, init=init)
        expected = getattr(_vesk, f"{name}_{SUFFIX[dtype]}")(x, params)
        same_bits(t.kmeans_run(name, x, init, 12, tol), expected)
        expected = getattr(_vesk, f"{name}_sparse_{SUFFIX[dtype]}")(csr, params)
        same_bits(t.kmeans_run(f"{name}_sparse", csr, init, 12, tol), expected)
