"""Neighbour search beside its peers, in one process.

k-d tree: build and all-points kNN (k = 10, each point's own row excluded)
against scipy.spatial.cKDTree (as many workers as our threads) and
sklearn.neighbors.KDTree, at n = 200,000 and d = 3 and 8, float64. Linear
scan: all-points kNN against a brute force in NumPy at n = 20,000, d = 64.
Duplicates: all-points kNN (k = 10) on 200,000 rows of 3 distinct values
beside the same on 200,000 distinct rows, for every index kind (the ratio
duplicates / distinct), and against cKDTree on a tenth of the duplicates. Prints each time and
the ratio ours / peer (below 1 means we are faster), at 1, 2 and all
threads (each in its own process).

    python bench/bench_search.py [--threads N]
"""

import argparse
import time

import numpy as np
from scipy.spatial import cKDTree
from sklearn.neighbors import KDTree

from revuvu import _vesk

from common import at_each_thread_count, best_of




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
    t_cknn, (cdist, cidx) = best_of(lambda: ctree.query(X, k + 1, workers=threads))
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


def duplicates(n, k, threads):
    rng = np.random.default_rng(3)
    distinct = rng.random((n, 2))
    dup = rng.integers(0, 3, size=(n, 1)).astype(float) * np.ones((1, 2))
    print(f"duplicates: all-points kNN, n = {n} rows of 3 values vs distinct rows, d = 2, k = {k}, {threads} threads")
    t_kd_distinct = None
    for kind in ("kd_tree", "vp_tree", "cover_tree", "linear_scan"):
        build = getattr(_vesk, f"build_{kind}_f64")
        t_dup, _ = best_of(lambda: build(dup).knn(dup, dup, "euclidean", k, True), repeat=1)
        if kind == "linear_scan":
            # On distinct rows it scans everything per query (minutes here):
            # shown beside the k-d tree on distinct rows instead.
            row(f"{kind} duplicates / kd distinct", t_dup, t_kd_distinct, "distinct")
            continue
        t_distinct, _ = best_of(lambda: build(distinct).knn(distinct, distinct, "euclidean", k, True), repeat=1)
        t_kd_distinct = t_kd_distinct or t_distinct
        row(f"{kind} duplicates / distinct", t_dup, t_distinct, "distinct")
    # cKDTree takes about 30 s on the full duplicate-heavy set: a tenth.
    part = dup[: n // 10]
    t_ours, _ = best_of(lambda: _vesk.build_kd_tree_f64(part).knn(part, part, "euclidean", k, True), repeat=1)
    t_c, _ = best_of(lambda: cKDTree(part).query(part, k + 1, workers=threads), repeat=1)
    row(f"kd_tree, {n // 10} duplicate-heavy rows", t_ours, t_c, "cKDTree")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int)
    args = ap.parse_args()
    if args.threads is None:
        at_each_thread_count(__file__)
    else:
        threads = _vesk.get_sarnu_parallelism()
        assert threads == args.threads
        for d in (3, 8):
            kd_tree(200_000, d, 10, threads)
        linear_scan(20_000, 64, 10)
        duplicates(200_000, 10, threads)
