"""HDBSCAN beside the hdbscan package and scikit-learn, in one process with
the same threads, on blob data (min_points 10, min_cluster_size 50).

- searcher builders: index build + builder + extract_hdbscan for each
  builder on vantage-point and cover trees, beside hdbscan's boruvka_kdtree
  and prims_kdtree and sklearn's HDBSCAN (n = 100,000, d = 2, 4, 8); the
  adjusted Rand index of the labels against hdbscan's;
- dense builders: hdbscan_prim and slink_hdbscan beside prims_kdtree
  (n = 20,000);
- extract_hdbscan alone, and the peak memory of buffered search at slack n;
- memory: Borůvka searchers over a vantage-point tree beside hdbscan's
  boruvka_kdtree (core_dist_n_jobs 1) on 2-d separated blobs of
  --memory-n points: peak resident memory above the input (data and index
  built first; a fresh process per measurement) and best-of-3 time,
  interleaved, at 1, 2 and all threads;
- prim: hdbscan_prim beside the hdbscan package's Prim builder
  (_hdbscan_prims_kdtree: k-d tree core distances, Prim's tree, labels),
  one thread each, normal data n = 20,000, d = 4, min_points 5
  (min_samples 4 there: it does not count the point itself).
- growth (--parts growth): each searcher builder over a vantage-point tree
  beside Borůvka searchers and hdbscan's boruvka_kdtree, with its peak
  memory above the input (a fresh process each), on 4-d data of 30
  overlapping clusters and on 2-d separated blobs at --growth-sizes, at 1,
  2 and all threads.
- trees: each searcher builder over a cover tree beside the same builder
  over a vantage-point tree (index built once, outside the timing) and
  beside hdbscan's boruvka_kdtree, on ten blobs of unit spread with centres
  in [-20, 20]^d, at 1, 2 and all threads (each in a fresh process), best
  of --repeat, interleaved (--tree-sizes, --tree-dims).

Ratios are our time / the peer's (below 1 means faster). Peers that are
not installed are skipped.
    python bench/bench_hdbscan.py [--n 100000] [--dense-n 20000] [--dims 2,4,8] [--kinds vp,cover]
        [--builders boruvka_searchers,...] [--parts searchers,dense,memory,prim]
        [--peers boruvka_kdtree,prims_kdtree,sklearn] [--growth-sizes 10000,20000,50000]
        [--tree-sizes 50000] [--tree-dims 2,8] [--repeat 1] [--memory-n 50000]
"""
import argparse
import os
import sys
import tracemalloc

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from common import at_each_thread_count, best_of, child_peak, forget_peak, proc_status, thread_counts  # noqa: E402

from revuvu import _vesk  # noqa: E402

MIN_POINTS, MIN_CLUSTER_SIZE = 10, 50
SEARCH = ["boruvka_searchers", "heap_of_searchers", "restarting_search", "buffered_search", "lazy_buffered_search"]


def labels_of(result, n):
    labels = np.full(n, -1)
    for k, node in enumerate(result["hierarchy"]["nodes"][1:]):
        labels[node["members"]] = k
    return labels


def ours(builder, kind, x):
    def run():
        index = getattr(_vesk, f"build_{kind}_tree_f64")(x, "euclidean")
        f = getattr(_vesk, f"{builder}_hdbscan_f64")
        args = (x, MIN_POINTS, 8) if "buffered" in builder else (x, MIN_POINTS)
        h = f(*args, distance="euclidean", index=index)
        return labels_of(h.extract_hdbscan(MIN_CLUSTER_SIZE, False), len(x))
    return run


def peers(x, names):
    out = {}
    try:
        import hdbscan
        for algorithm in [a for a in ("boruvka_kdtree", "prims_kdtree") if a in names]:
            out[f"hdbscan {algorithm}"] = lambda a=algorithm: hdbscan.HDBSCAN(
                min_cluster_size=MIN_CLUSTER_SIZE, min_samples=MIN_POINTS - 1, algorithm=a,
                core_dist_n_jobs=-1).fit(x).labels_
    except ImportError:
        print("hdbscan not installed: skipped")
    from sklearn.cluster import HDBSCAN
    if "sklearn" in names or not out:
        out["sklearn"] = lambda: HDBSCAN(min_cluster_size=MIN_CLUSTER_SIZE, min_samples=MIN_POINTS, n_jobs=-1).fit(x).labels_
    return out


def ari(a, b):
    from sklearn.metrics import adjusted_rand_score
    return adjusted_rand_score(a, b)


def separated_blobs(n, d, seed):
    """Ten well separated blobs (95%) with uniform noise (5%)."""
    rng = np.random.default_rng(seed)
    centres = rng.uniform(-50, 50, size=(10, d))
    m = n - n // 20
    blobs = centres[rng.integers(0, 10, size=m)] + rng.normal(scale=2.0, size=(m, d))
    return np.vstack([blobs, rng.uniform(-60, 60, size=(n - m, d))])


def searchers(n, d, kinds, builders, peer_names):
    x = separated_blobs(n, d, seed=d)
    print(f"\n-- searcher builders, n = {n}, d = {d} --")
    peer_times = {}
    reference = None
    for name, f in peers(x, peer_names).items():
        t, labels = best_of(f, 1)
        peer_times[name] = t
        reference = labels if reference is None else reference
        print(f"{name:34s} {t:8.3f} s")
    base = peer_times.get("hdbscan boruvka_kdtree") or next(iter(peer_times.values()))
    for builder in builders:
        for kind in kinds:
            t, labels = best_of(ours(builder, kind, x), 1)
            print(f"{builder + ' ' + kind:34s} {t:8.3f} s  ratio {t / base:5.2f}  ARI {ari(labels, reference):.3f}")


def dense(n):
    x = separated_blobs(n, 2, seed=1)
    print(f"\n-- dense builders, n = {n}, d = 2 --")
    try:
        import hdbscan
        base, _ = best_of(lambda: hdbscan.HDBSCAN(min_cluster_size=MIN_CLUSTER_SIZE, min_samples=MIN_POINTS - 1,
                                                  algorithm="prims_kdtree", core_dist_n_jobs=-1).fit(x), 1)
        print(f"{'hdbscan prims_kdtree':34s} {base:8.3f} s")
    except ImportError:
        base = None
    for builder in ("hdbscan_prim", "slink_hdbscan"):
        t, h = best_of(lambda: getattr(_vesk, f"{builder}_f64")(x, MIN_POINTS, "euclidean"), 1)
        ratio = f"ratio {t / base:5.2f}" if base else ""
        print(f"{builder:34s} {t:8.3f} s  {ratio}")
    t, _ = best_of(lambda: h.extract_hdbscan(MIN_CLUSTER_SIZE, False))
    print(f"{'extract_hdbscan alone':34s} {t * 1e3:8.3f} ms")


def prim(n, d, repeat=3):
    x = np.random.default_rng(0).normal(size=(n, d))
    print(f"\n-- Prim, n = {n}, d = {d}, min_points 5 --")
    try:
        from hdbscan.hdbscan_ import _hdbscan_prims_kdtree
    except ImportError:
        _hdbscan_prims_kdtree = None
    ours = peer = float("inf")
    for _ in range(repeat):
        ours = min(ours, best_of(lambda: _vesk.hdbscan_prim_f64(x, 5, "euclidean"), 1)[0])
        if _hdbscan_prims_kdtree:
            peer = min(peer, best_of(lambda: _hdbscan_prims_kdtree(x, min_samples=4), 1)[0])
    line = f"{'hdbscan_prim_f64':34s} {ours:8.3f} s"
    if _hdbscan_prims_kdtree:
        line += f"   _hdbscan_prims_kdtree {peer:8.3f} s   ratio {ours / peer:5.2f}"
    print(line, flush=True)


def buffered_memory(n):
    x = separated_blobs(n, 2, seed=2)
    index = _vesk.build_cover_tree_f64(x, "euclidean")
    base = len(x) * 8 * 3
    import resource
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    _vesk.buffered_search_hdbscan_f64(x, MIN_POINTS, n, distance="euclidean", index=index)
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"\nbuffered search, slack = n = {n}: peak RSS grew by {(after - before) / 1024:.1f} MiB "
          f"(data {base / 2**20:.1f} MiB)")


def boruvka_memory(n):
    for threads in thread_counts():
        env = {"SARNU_NUM_THREADS": str(threads), "OMP_NUM_THREADS": str(threads)}
        print(f"\n=== Borůvka memory, n = {n}, d = 2, {threads} thread{'s' if threads > 1 else ''} ===", flush=True)
        import subprocess
        subprocess.run([sys.executable, os.path.abspath(__file__), "--memory-child", str(n)],
                       env=dict(os.environ, **env), check=True)


def boruvka_memory_child(n):
    try:
        import hdbscan  # noqa: F401
        names = ["hdbscan", "boruvka_searchers"]
    except ImportError:
        names = ["boruvka_searchers"]
    x = growth_data("blobs2", n)
    runs = {b: growth_run(b, x) for b in names}
    times = {b: float("inf") for b in names}
    for _ in range(3):
        for b in names:
            times[b] = min(times[b], best_of(runs[b], 1)[0])
    peaks = {b: child_peak(__file__, ["blobs2", n, b]) for b in names}
    for b in names:
        vs = ""
        if b != "hdbscan" and "hdbscan" in names:
            vs = f"  time {times[b] / times['hdbscan']:5.2f} x, peak {peaks[b] / peaks['hdbscan']:5.2f} x hdbscan"
        print(f"{b:21s} {times[b]:8.3f} s  peak {peaks[b] / 2**20:7.1f} MiB above the input{vs}", flush=True)


GROWTH_DATA = ("clustered4", "blobs2")


def growth_data(name, n):
    if name == "blobs2":
        return separated_blobs(n, 2, seed=2)
    rng = np.random.default_rng(0)
    return rng.standard_normal((n, 4)) + rng.integers(0, 30, (n, 1)) * 0.7


def growth_run(builder, x):
    """The call of `builder` (ours over a VP tree, or hdbscan's
    boruvka_kdtree) with the index built outside it."""
    if builder == "hdbscan":
        import hdbscan
        return lambda: hdbscan.HDBSCAN(min_cluster_size=MIN_CLUSTER_SIZE, min_samples=MIN_POINTS - 1,
                                       algorithm="boruvka_kdtree", core_dist_n_jobs=1).fit(x)
    index = _vesk.build_vp_tree_f64(x, "euclidean")
    f = getattr(_vesk, f"{builder}_hdbscan_f64")
    args = (x, MIN_POINTS, 16) if "buffered" in builder else (x, MIN_POINTS)
    return lambda: f(*args, distance="euclidean", index=index)


def growth_peak_child(name, n, builder):
    """Prints the peak resident memory of one call above what was there
    before it (input and index included in the base). A call on a few
    points first loads whatever the builder imports on first use."""
    x = growth_data(name, n)
    growth_run(builder, x[:2000])()
    run = growth_run(builder, x)
    forget_peak()
    before = proc_status("VmRSS")
    run()
    print(proc_status("VmHWM") - before)


def bench_growth(sizes, builders):
    for threads in thread_counts():
        env = {"SARNU_NUM_THREADS": str(threads), "OMP_NUM_THREADS": str(threads)}
        print(f"\n=== growth, {threads} thread{'s' if threads > 1 else ''} ===", flush=True)
        import subprocess
        subprocess.run([sys.executable, os.path.abspath(__file__), "--growth-child", ",".join(map(str, sizes)),
                        "--builders", ",".join(builders)], env=dict(os.environ, **env), check=True)


def growth_child(sizes, builders):
    try:
        import hdbscan  # noqa: F401
        names = ["hdbscan"]
    except ImportError:
        names = []
    threads = os.environ.get("SARNU_NUM_THREADS", "all")
    for name in GROWTH_DATA:
        previous = {}
        for n in sizes:
            x = growth_data(name, n)
            times = {}
            for b in names + ["boruvka_searchers"] + [b for b in builders if b != "boruvka_searchers"]:
                t = best_of(growth_run(b, x), 1)[0]
                times[b] = t
                peak = child_peak(__file__, [name, n, b], SARNU_NUM_THREADS=threads, OMP_NUM_THREADS=threads)
                grew = f"  x{t / previous[b]:5.2f} from the size before" if b in previous else ""
                vs = "" if b == "hdbscan" else f"  {t / times['boruvka_searchers']:6.2f} x boruvka"
                vs += f"  {t / times['hdbscan']:6.2f} x hdbscan" if "hdbscan" in times and b != "hdbscan" else ""
                print(f"{name} n = {n:6d}  {b:21s} {t:8.3f} s  peak {peak / 2**20:7.1f} MiB{vs}{grew}", flush=True)
                previous[b] = t
def tight_blobs(n, d, seed=0):
    rng = np.random.default_rng(seed)
    return np.concatenate([rng.normal(c, 1.0, (n // 10, d)) for c in rng.uniform(-20, 20, (10, d))])


def cover_vs_vp(sizes, dims, builders, threads, repeat):
    """Hierarchies only (no extraction), cover against VP per builder."""
    try:
        import hdbscan
    except ImportError:
        hdbscan = None
    for n in sizes:
        for d in dims:
            x = tight_blobs(n, d)
            index = {kind: getattr(_vesk, f"build_{kind}_tree_f64")(x, "euclidean") for kind in ("vp", "cover")}
            peer = None
            if hdbscan is not None:
                peer = best_of(lambda: hdbscan.HDBSCAN(min_cluster_size=MIN_CLUSTER_SIZE, min_samples=MIN_POINTS - 1,
                                                      algorithm="boruvka_kdtree", core_dist_n_jobs=threads).fit(x),
                               repeat)[0]
            print(f"\n-- HDBSCAN hierarchy, n = {n}, d = {d}, threads {threads}: hdbscan boruvka_kdtree "
                  f"{peer:.3f} s --" if peer else f"\n-- HDBSCAN hierarchy, n = {n}, d = {d} (no hdbscan) --")
            print(f"{'builder':22s} {'vp':>9s} {'cover':>9s}  cover/vp  cover/hdbscan", flush=True)
            for builder in builders:
                f = getattr(_vesk, f"{builder}_hdbscan_f64")
                args = (x, MIN_POINTS, 8) if "buffered" in builder else (x, MIN_POINTS)
                t = {"vp": float("inf"), "cover": float("inf")}
                for _ in range(repeat):
                    for kind in ("vp", "cover"):
                        t[kind] = min(t[kind], best_of(lambda: f(*args, distance="euclidean", index=index[kind]), 1)[0])
                vs_peer = f"{t['cover'] / peer:8.2f} x" if peer else ""
                print(f"{builder:22s} {t['vp']:8.3f}s {t['cover']:8.3f}s  {t['cover'] / t['vp']:6.2f} x  {vs_peer}",
                      flush=True)


def main():
    if sys.argv[1:2] == ["--child"]:
        growth_peak_child(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        return
    p = argparse.ArgumentParser()
    p.add_argument("--n", type=int, default=100_000)
    p.add_argument("--dense-n", type=int, default=20_000)
    p.add_argument("--dims", default="2,4,8")
    p.add_argument("--kinds", default="vp,cover")
    p.add_argument("--threads", type=int)
    p.add_argument("--builders", default=",".join(SEARCH))
    p.add_argument("--parts", default="searchers,dense,memory")
    p.add_argument("--peers", default="boruvka_kdtree,prims_kdtree,sklearn")
    p.add_argument("--growth-sizes", default="10000,20000,50000")
    p.add_argument("--growth-child")
    p.add_argument("--tree-sizes", default="50000")
    p.add_argument("--tree-dims", default="2,8")
    p.add_argument("--repeat", type=int, default=1)
    p.add_argument("--memory-n", type=int, default=50_000)
    p.add_argument("--memory-child", type=int)
    a = p.parse_args()
    parts = a.parts.split(",")
    if a.memory_child:
        boruvka_memory_child(a.memory_child)
        return
    if a.growth_child:
        growth_child([int(v) for v in a.growth_child.split(",")], a.builders.split(","))
        return
    if "growth" in parts:
        bench_growth([int(v) for v in a.growth_sizes.split(",")], a.builders.split(","))
        parts.remove("growth")
        if not parts:
            return
    if "trees" in parts:
        sizes = [int(v) for v in a.tree_sizes.split(",")]
        dims = [int(v) for v in a.tree_dims.split(",")]
        if a.threads is None:
            at_each_thread_count(__file__, ["--parts", "trees", "--tree-sizes", a.tree_sizes, "--tree-dims",
                                            a.tree_dims, "--builders", a.builders, "--repeat", str(a.repeat)])
        else:
            cover_vs_vp(sizes, dims, a.builders.split(","), a.threads, a.repeat)
        parts.remove("trees")
        if not parts:
            return
    print(f"threads: {os.environ.get('SARNU_NUM_THREADS', 'all')}")
    if "searchers" in parts:
        for d in [int(v) for v in a.dims.split(",") if v]:
            searchers(a.n, d, a.kinds.split(","), a.builders.split(","), a.peers.split(","))
    if "dense" in parts:
        dense(a.dense_n)
    if "prim" in parts:
        prim(a.dense_n, 4)
    if "memory" in parts:
        buffered_memory(min(a.n, 4_000))
        boruvka_memory(a.memory_n)


if __name__ == "__main__":
    main()
