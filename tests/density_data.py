"""Data and indexes shared by the density-clustering tests."""

import numpy as np
from scipy.spatial.distance import pdist

from revuvu import _vesk

KINDS = ("kd", "vp", "cover", "lists")


def blobs(n=240, d=2, seed=0, dtype=np.float64):
    """Three Gaussian blobs and a sprinkle of uniform noise, no two pair
    distances equal."""
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-6, 6, size=(3, d))
    m = n - n // 8
    X = np.concatenate([centres[rng.integers(0, 3, m)] + rng.normal(size=(m, d)),
                        rng.uniform(-9, 9, size=(n - m, d))])
    return X.astype(dtype)


def clear_eps(X, target, metric="euclidean"):
    """The midpoint between the two pair distances around `target`, so that
    no pair distance lies near eps."""
    D = np.sort(pdist(X.astype(np.float64), "cityblock" if metric == "manhattan" else metric))
    j = int(np.clip(np.searchsorted(D, target), 1, len(D) - 1))
    eps = (D[j - 1] + D[j]) / 2
    assert D[j] - D[j - 1] > 1e-6 * eps
    return float(eps)


def build(kind, X, distance="euclidean"):
    suffix = "_f32" if X.dtype == np.float32 else "_f64"
    if kind == "kd":
        return getattr(_vesk, "build_kd_tree" + suffix)(X, distance)
    if kind == "vp":
        return getattr(_vesk, "build_vp_tree" + suffix)(X, distance, seed=3)
    if kind == "cover":
        return getattr(_vesk, "build_cover_tree" + suffix)(X, distance, seed=3)
    return getattr(_vesk, "build_linear_scan" + suffix)(X, distance, precompute=4)


def call(name, X, eps, min_points, distance="euclidean", index=None, kind="kd"):
    suffix = "_f32" if X.dtype == np.float32 else "_f64"
    if index is None:
        index = build(kind, np.ascontiguousarray(X), distance)
    return getattr(_vesk, name + suffix)(X, eps, min_points, distance, index=index)
