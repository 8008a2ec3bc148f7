"""Vantage-point and cover trees beside sklearn.neighbors.BallTree, in one
process: build, and kNN (k = 10) of 100,000 query rows against n = 100,000
data rows, d = 16, float64.

Euclidean: all three on the same data. Cosine type: BallTree has no
cosine, so it answers Euclidean queries on rows scaled to unit length (the
same neighbours as cosine and arccosine), beside our trees with arccosine
(a true metric) and cosine on the raw rows. BallTree's queries run in
chunks on a thread pool of as many threads as ours (it releases the
interpreter lock while it searches). Prints each time and the ratio
ours / BallTree (below 1 means we are faster).
"""

import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from sklearn.neighbors import BallTree

from revuvu import _vesk

from common import at_each_thread_count, best_of




def row(label, ours, peer):
    print(f"  {label:<34} ours {ours * 1e3:9.1f} ms   BallTree {peer * 1e3:9.1f} ms   ratio {ours / peer:5.2f}")


def ball_query(tree, Q, k, threads):
    chunks = np.array_split(Q, threads * 8)
    with ThreadPoolExecutor(threads) as pool:
        parts = list(pool.map(lambda c: tree.query(c, k), chunks))
    return np.vstack([p[0] for p in parts]), np.vstack([p[1] for p in parts])


def data(n, d):
    """Points around 64 centres in a 16-dimensional space: clustered, as
    real data usually is, rather than uniform noise."""
    rng = np.random.default_rng(17)
    centres = rng.normal(scale=4.0, size=(64, d))
    return centres[rng.integers(0, 64, n)] + rng.normal(size=(n, d))


def compare(n, d, k, threads):
    X = data(n, d)
    Q = X[::-1].copy()
    unit = X / np.linalg.norm(X, axis=1, keepdims=True)
    unit_q = unit[::-1].copy()
    print(f"n = {n}, d = {d}, k = {k}, float64, {threads} threads")
    t_ball_build, ball = best_of(lambda: BallTree(X), repeat=1)
    t_ball, (bdist, _) = best_of(lambda: ball_query(ball, Q, k, threads))
    t_ball_unit_build, ball_unit = best_of(lambda: BallTree(unit), repeat=1)
    t_ball_unit, (budist, _) = best_of(lambda: ball_query(ball_unit, unit_q, k, threads))
    for kind in ("vp_tree", "cover_tree"):
        build = getattr(_vesk, f"build_{kind}_f64")
        t_build, index = best_of(lambda: build(X, "euclidean"), repeat=1)
        row(f"{kind} build, euclidean", t_build, t_ball_build)
        t_knn, (_, dist) = best_of(lambda: index.knn(X, Q, "euclidean", k, False))
        row(f"{kind} kNN, euclidean", t_knn, t_ball)
        assert np.allclose(dist, bdist)
        for metric in ("arccosine", "cosine"):
            t_build, index = best_of(lambda: build(X, metric), repeat=1)
            row(f"{kind} build, {metric}", t_build, t_ball_unit_build)
            t_knn, (_, dist) = best_of(lambda: index.knn(X, Q, metric, k, False))
            row(f"{kind} kNN, {metric}", t_knn, t_ball_unit)
            if metric == "arccosine":
                # chord length on the unit sphere from the angle
                assert np.allclose(2 * np.sin(dist / 2), budist, atol=1e-6)


if __name__ == "__main__":
    import argparse

    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, help="one thread count (default: 1, 2 and all, each in its own process)")
    if (threads := ap.parse_args().threads) is None:
        at_each_thread_count(__file__)
    else:
        assert _vesk.get_sarnu_parallelism() == threads
        compare(100_000, 16, 10, threads)
