"""The search-based single link and the centre-based NN-chains beside
fastcluster (single-threaded) and SciPy, on blob data (float64).

Single link: the five builders over a vantage-point and a cover tree, with
and without the index build, beside fastcluster.linkage_vector(single) at
each d, and SciPy's single linkage at --scipy-n (its condensed matrix grows
with n^2). Ours are sequential but for boruvka_searchers, whose phases search on
the pool (SARNU_NUM_THREADS). Then the best builder at 2n against n, and
the peak memory of buffered search with slack = n (a fresh subprocess).
NN-chains: geometric (ward, centroid) beside linkage_vector with the same
method; incremental (ward, average) beside linkage_vector(ward).
Growth (--parts growth): each builder beside Borůvka searchers over a
vantage-point tree on 4-d data of 30 overlapping clusters at --growth-sizes,
with the time against the size before, at 1, 2 and all threads (a fresh
process per thread count).

    python bench/bench_single_link.py [--n 50000] [--dims 4,8,16] [--scipy-n 20000] [--chain-sizes 20000,50000]
        [--builders boruvka_searchers,...] [--trees vp,cover] [--parts single,chain,scaling,memory,growth,trees]
        [--growth-sizes 5000,10000,20000,50000] [--tree-sizes 20000] [--tree-dims 2,8,16] [--repeat R]

trees: each builder over a cover tree beside the same builder over a
vantage-point tree (index built once, outside the timing), on ten blobs of
unit spread with centres in [-20, 20]^d, at 1, 2 and all threads (each in a
fresh process), best of --repeat, interleaved.
"""

import argparse
import subprocess
import sys

from common import at_each_thread_count, best_of, gaussian_blobs

BUILDERS = ["boruvka_searchers", "heap_of_searchers", "restarting_search", "buffered_search", "lazy_buffered_search"]
SLACK = {"buffered_search": 16, "lazy_buffered_search": 1}


def data(n, d):
    return gaussian_blobs(n, d, 10)[0]


def single_link(builder, x, index):
    from revuvu import _vesk

    f = getattr(_vesk, f"{builder}_single_link_f64")
    return f(x, SLACK[builder], index, "euclidean") if builder in SLACK else f(x, index, "euclidean")


def build(tree, x):
    from revuvu import _vesk

    return getattr(_vesk, f"build_{tree}_tree_f64")(x, "euclidean")


def fastcluster_time(x, method, repeat):
    try:
        import fastcluster
    except ImportError:
        return None
    return best_of(lambda: fastcluster.linkage_vector(x, method=method), repeat)[0]


def ratio(t, peer):
    return f"{t / peer:6.2f} x" if peer else "   (no peer)"


def bench_single(args):
    best = None
    for d in args.dims:
        x = data(args.n, d)
        fc = fastcluster_time(x, "single", args.repeat)
        print(f"single link, n = {args.n}, d = {d}: fastcluster.linkage_vector {fc:.3f} s" if fc else
              f"single link, n = {args.n}, d = {d}: fastcluster not installed")
        for tree in args.trees:
            t_build, index = best_of(lambda: build(tree, x), args.repeat)
            for b in args.builders:
                t = best_of(lambda: single_link(b, x, index), args.repeat)[0]
                print(f"  {tree:5s} {b:22s} {t:8.3f} s  {ratio(t, fc)}   with build {ratio(t + t_build, fc)}")
                if best is None or t + t_build < best[0]:
                    best = (t + t_build, tree, b)
    if args.scipy_n:
        from scipy.cluster.hierarchy import linkage

        x = data(args.scipy_n, args.dims[0])
        sp = best_of(lambda: linkage(x, "single"), 1)[0]
        tree, b = (best[1], best[2]) if best else ("cover", "boruvka_searchers")
        t = best_of(lambda: single_link(b, x, build(tree, x)), args.repeat)[0]
        print(f"SciPy single, n = {args.scipy_n}, d = {args.dims[0]}: {sp:.3f} s; {tree} {b} with build {ratio(t, sp)}")
    return best


def bench_scaling(args, best):
    tree, b = (best[1], best[2]) if best else ("cover", "boruvka_searchers")
    d = args.dims[0]
    times = []
    for n in (args.n, 2 * args.n):
        x = data(n, d)
        times.append(best_of(lambda: single_link(b, x, build(tree, x)), 1)[0])
    print(f"{tree} {b}, d = {d}: n = {args.n} {times[0]:.3f} s, 2n {times[1]:.3f} s, ratio {times[1] / times[0]:.2f}")


MEMORY_CHILD = """
import sys, resource
sys.path.insert(0, sys.argv[1])
from bench_single_link import data, build
from revuvu import _vesk
n, d = int(sys.argv[2]), int(sys.argv[3])
x = data(n, d); index = build("cover", x)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
_vesk.buffered_search_single_link_f64(x, n, index, "euclidean")
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(f"buffered search, slack = n = {n}, d = {d}: peak grew by {(after - before) / 1024:.0f} MiB "
      f"({(after - before) * 1024 / (n * (n - 1) * 16):.2f} x the n (n - 1) candidate pairs)")
"""


def bench_memory(args):
    import os

    n = min(args.n, 3000)  # every first refill holds all n - 1 other points
    subprocess.run([sys.executable, "-c", MEMORY_CHILD, os.path.dirname(os.path.abspath(__file__)), str(n),
                    str(args.dims[0])], check=True)


def bench_chain(args):
    from revuvu import _vesk

    for n in args.chain_sizes:
        x = data(n, 8)
        peers = {m: fastcluster_time(x, m, 1) for m in ("ward", "centroid")}
        for m in ("ward", "centroid"):
            t = best_of(lambda: _vesk.geometric_nn_chain_f64(x, m), 1)[0]
            print(f"geometric NN-chain {m:9s} n = {n}, d = 8: {t:8.3f} s  {ratio(t, peers[m])}")
        for tree in args.trees:
            index = build(tree, x)
            for m in ("ward", "average"):
                t = best_of(lambda: _vesk.incremental_nn_chain_f64(x, m, index), 1)[0]
                print(f"incremental {tree:5s} {m:9s} n = {n}, d = 8: {t:8.3f} s  {ratio(t, peers['ward'])} (ward)")


def clustered(n):
    """4-d points around 30 centres 0.7 apart on the diagonal (the clusters
    overlap): the workload on which the sequential builders grew too fast."""
    import numpy as np

    rng = np.random.default_rng(0)
    return rng.standard_normal((n, 4)) + rng.integers(0, 30, (n, 1)) * 0.7


def bench_growth(args):
    import os

    from common import thread_counts

    for threads in thread_counts():
        print(f"=== growth, {threads} thread{'s' if threads > 1 else ''} ===", flush=True)
        env = dict(os.environ, SARNU_NUM_THREADS=str(threads))
        subprocess.run([sys.executable, os.path.abspath(__file__), "--growth-child", ",".join(map(str, args.growth_sizes)),
                        "--builders", ",".join(args.builders), "--repeat", str(args.repeat)], env=env, check=True)


def growth_child(args):
    previous = {}
    for n in args.growth_sizes:
        x = clustered(n)
        index = build("vp", x)
        base = best_of(lambda: single_link("boruvka_searchers", x, index), args.repeat)[0]
        print(f"n = {n:6d}  boruvka_searchers     {base:8.3f} s", flush=True)
        for b in [b for b in args.builders if b != "boruvka_searchers"]:
            t = best_of(lambda: single_link(b, x, index), args.repeat)[0]
            grew = f"  x{t / previous[b]:5.2f} from the size before" if b in previous else ""
            print(f"n = {n:6d}  {b:21s} {t:8.3f} s  {t / base:6.2f} x boruvka{grew}", flush=True)
            previous[b] = t
def tight_blobs(n, d, seed=0):
    import numpy as np

    rng = np.random.default_rng(seed)
    return np.concatenate([rng.normal(c, 1.0, (n // 10, d)) for c in rng.uniform(-20, 20, (10, d))])


def bench_trees(args):
    """Cover against VP per builder, in this process's pool size."""
    for n in args.tree_sizes:
        for d in args.tree_dims:
            x = tight_blobs(n, d)
            index = {tree: build(tree, x) for tree in ("vp", "cover")}
            print(f"single link, n = {n}, d = {d}, threads {args.threads}: vp, cover, cover / vp", flush=True)
            for b in args.builders:
                t = {"vp": float("inf"), "cover": float("inf")}
                for _ in range(args.repeat):
                    for tree in ("vp", "cover"):
                        t[tree] = min(t[tree], best_of(lambda: single_link(b, x, index[tree]), 1)[0])
                print(f"  {b:22s} {t['vp']:8.3f} s {t['cover']:8.3f} s  {t['cover'] / t['vp']:6.2f} x", flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--n", type=int, default=50000)
    p.add_argument("--dims", default="4,8,16")
    p.add_argument("--scipy-n", type=int, default=20000)
    p.add_argument("--chain-sizes", default="20000,50000")
    p.add_argument("--builders", default=",".join(BUILDERS))
    p.add_argument("--trees", default="vp,cover")
    p.add_argument("--parts", default="single,chain,scaling,memory")
    p.add_argument("--repeat", type=int, default=1)
    p.add_argument("--growth-sizes", default="5000,10000,20000,50000")
    p.add_argument("--growth-child")
    p.add_argument("--tree-sizes", default="20000")
    p.add_argument("--tree-dims", default="2,8,16")
    p.add_argument("--threads", type=int)  # set in the fresh process of each thread count
    args = p.parse_args()
    args.growth_sizes = [int(v) for v in (args.growth_child or args.growth_sizes).split(",")]
    args.dims = [int(v) for v in args.dims.split(",")]
    args.chain_sizes = [int(v) for v in args.chain_sizes.split(",") if v]
    args.builders = args.builders.split(",")
    args.trees = args.trees.split(",")
    parts = args.parts.split(",")
    if args.growth_child:
        growth_child(args)
        return
    if "growth" in parts:
        bench_growth(args)
    args.tree_sizes = [int(v) for v in args.tree_sizes.split(",")]
    args.tree_dims = [int(v) for v in args.tree_dims.split(",")]
    if args.threads is not None:
        bench_trees(args)
        return
    if "trees" in parts:
        at_each_thread_count(__file__, ["--tree-sizes", ",".join(map(str, args.tree_sizes)), "--tree-dims",
                                        ",".join(map(str, args.tree_dims)), "--builders", ",".join(args.builders),
                                        "--repeat", str(args.repeat)])
    best = bench_single(args) if "single" in parts else None
    if "scaling" in parts:
        bench_scaling(args, best)
    if "memory" in parts:
        bench_memory(args)
    if "chain" in parts:
        bench_chain(args)


if __name__ == "__main__":
    main()
