"""Helpers the benchmarks share."""
import time


def best_of(f, repeat=3):
    """The shortest of `repeat` timed calls of f, and the last call's value."""
    best, value = float("inf"), None
    for _ in range(repeat):
        t0 = time.perf_counter()
        value = f()
        best = min(best, time.perf_counter() - t0)
    return best, value


def gaussian_blobs(n, d, k, dtype="float64", seed=0):
    """n points around k centres drawn in [-10, 10]^d (noise 4.0), and the
    first k points as fixed initial centres."""
    import numpy as np

    rng = np.random.default_rng(seed)
    centres = rng.uniform(-10, 10, size=(k, d))
    data = (centres[rng.integers(0, k, size=n)] + rng.normal(scale=4.0, size=(n, d))).astype(dtype)
    return data, data[:k].copy()
