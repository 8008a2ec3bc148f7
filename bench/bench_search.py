"""Neighbour search beside its peers, in one process.

k-d tree: build and all-points kNN (k = 10, each point's own row excluded)
against scipy.spatial.cKDTree (workers=-1) and sklearn.neighbors.KDTree, at
n = 200,000 and d = 3 and 8, float64. Linear scan: all-points kNN against a
brute force in NumPy at n = 20,000, d = 64. Prints each time and the ratio
ours / peer (below 1 means we are faster).
"""

import time

import numpy as np
from scipy.spatial import cKDTree
from sklearn.neighbors import KDTree

from revuvu import _vesk

from common import best_of




def row(label, ours, peer, peer_name):
    print(f"  {label:<28} ours {ours * 1e3:9.1f} ms   {peer_name} {peer * 1e3:9.1f} ms   ratio {ours / peer:5.2f}")


def kd_tree(n, d, k, threads):
    rng = np.random.default_rng(42)
    X = rng.random((n, d))
    print(f"k-d tree, n = {n}, d = {d}, k = {k}, float64, {threads} threads")
    t_build, index = best_of(lambda: _vesk.build_kd_tree_f64(X, "euclidean"))
    t_cbuild, ctree = best_of(lambda: cKDTree(X))
    t_sbuild, stree = best_of(lambda: KDTree(X))
    row("build", t_build, t_cbuild, "cKDTree")
    row("build", t_build, t_sbuild, "sklearn")
    t_knn, (idx, dist) = best_of(lambda: index.knn(X, X, "euclidean", k, True))
    t_cknn, (cdist, cidx) = best_of(lambda: ctree.query(X, k + 1, workers=-1))
    t_sknn, _ = best_of(lambda: stree.query(X, k + 1), repeat=1)
    row("all-points kNN", t_knn, t_cknn, "cKDTree")
    row("all-points kNN", t_knn, t_sknn, "sklearn")
    assert np.allclose(dist, cdist[:, 1:])


def linear_scan(n, d, k):
    rng = np.random.default_rng(7)
    X = rng.random((n, d))
    print(f"linear scan, n = {n}, d = {d}, k = {k}, float64")
    index = _vesk.build_linear_scan_f64(X, "euclidean")
    t_ours, (idx, dist) = best_of(lambda: index.knn(X, X, "euclidean", k, True), repeat=1)

    def brute():
        sq = np.einsum("ij,ij->i", X, X)
        out = np.empty((n, k), dtype=np.int64)
        for lo in range(0, n, 2000):
            block = sq[lo:lo + 2000, None] + sq[None, :] - 2.0 * (X[lo:lo + 2000] @ X.T)
            block[np.arange(block.shape[0]), np.arange(lo, lo + block.shape[0])] = np.inf
            part = np.argpartition(block, k, axis=1)[:, :k]
            order = np.take_along_axis(block, part, 1).argsort(1)
            out[lo:lo + 2000] = np.take_along_axis(part, order, 1)
        return out

    t_peer, _ = best_of(brute, repeat=1)
    row("all-points kNN", t_ours, t_peer, "NumPy brute force")


if __name__ == "__main__":
    threads = _vesk.get_sarnu_parallelism()
    for d in (3, 8):
        kd_tree(200_000, d, 10, threads)
    linear_scan(20_000, 64, 10)
