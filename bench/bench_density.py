"""dbscan / parallel_dbscan / optics (float64) beside scikit-learn, on
clustered data, with the same thread count on both sides.

- dbscan and parallel_dbscan beside DBSCAN(algorithm="kd_tree",
  n_jobs=threads): n = 200,000, d = 2 and 8, 20 Gaussian clusters with 3 %
  uniform background noise, eps for a mean of 30 neighbours (the point
  itself included), min_points 10; our k-d, vantage-point and cover trees.
  One row per function and d with the three trees side by side; times
  include our index build (scikit-learn builds its tree inside fit);
  targets: dbscan over the k-d tree at most 1.0 x scikit-learn, over the
  vantage-point and cover trees within 2 x the k-d tree. Peak memory of
  each run in a fresh subprocess (--memory).
- optics beside OPTICS(min_samples=10, max_eps=...) with its default
  n_jobs: n = 20,000, d = 2 and 8, max_eps three times the median
  10th-neighbour distance and +inf; extract_xi beside cluster_optics_xi on
  the same ordering.

Without --threads the script runs itself once per thread count (1, 2 and
all CPUs), each in a fresh process. Times: best of --repeat. Ratios are
ours / scikit-learn (below 1: we are faster).

    python bench/bench_density.py [--threads N] [--repeat R] [--memory] [--only dbscan|optics]
"""

import argparse
import os
import time

from common import at_each_thread_count, best_of, child_peak, forget_peak, proc_status

KINDS = ("kd_tree", "vp_tree", "cover_tree")
DBSCAN_N = 200_000


def blobs(n, d, seed=0):
    import numpy as np

    rng = np.random.default_rng(seed)
    centres = rng.uniform(-10, 10, size=(20, d))
    return centres[rng.integers(0, 20, n)] + rng.normal(size=(n, d))


def clustered(n, d, noise=0.03, seed=0):
    """20 Gaussian clusters and `noise` of the points uniform around them,
    shuffled."""
    import numpy as np

    rng = np.random.default_rng(seed)
    m = int(round(n * noise))
    centres = rng.uniform(-10, 10, size=(20, d))
    X = np.concatenate([centres[rng.integers(0, 20, n - m)] + rng.normal(size=(n - m, d)),
                        rng.uniform(-12, 12, size=(m, d))])
    return np.ascontiguousarray(X[rng.permutation(n)])


def median_kth_distance(X, k):
    import numpy as np
    from sklearn.neighbors import NearestNeighbors

    sample = X[np.random.default_rng(1).choice(len(X), min(len(X), 5000), replace=False)]
    return float(np.median(NearestNeighbors(n_neighbors=k).fit(X).kneighbors(sample)[0][:, -1]))


def eps_for_mean_neighbours(X, mean=30, sample=1000, keep=1000):
    """The radius whose neighbourhoods hold `mean` points on average (itself
    included), over a sample of the points and their `keep` nearest."""
    import numpy as np
    from sklearn.neighbors import NearestNeighbors

    S = X[np.random.default_rng(1).choice(len(X), sample, replace=False)]
    dist = NearestNeighbors(n_neighbors=keep).fit(X).kneighbors(S)[0]
    lo, hi = 0.0, float(dist[:, -1].min())
    for _ in range(60):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if (dist <= mid).sum(axis=1).mean() < mean else (lo, mid)
    return hi


def dbscan_run(impl, kind, X, eps, threads):
    """(build seconds, clustering seconds, labels) of one run."""
    from sklearn.cluster import DBSCAN

    from revuvu import _vesk

    if impl == "sklearn":
        t = time.perf_counter()
        labels = DBSCAN(eps=eps, min_samples=10, algorithm="kd_tree", n_jobs=threads).fit(X).labels_
        return 0.0, time.perf_counter() - t, labels
    t = time.perf_counter()
    index = getattr(_vesk, f"build_{kind}_f64")(X)
    built = time.perf_counter() - t
    fn = _vesk.dbscan_f64 if impl == "dbscan" else _vesk.parallel_dbscan_f64
    t = time.perf_counter()
    labels = fn(X, eps, 10, "euclidean", index=index)
    return built, time.perf_counter() - t, labels


def child(impl, kind, d, eps, threads):
    X = clustered(DBSCAN_N, d)
    forget_peak()  # forget the peak of making the data
    dbscan_run(impl, kind, X, eps, threads)
    print(proc_status("VmHWM"))


def peak_mib(impl, kind, d, eps, threads):
    return child_peak(__file__, [impl, kind, d, eps, threads]) / 2**20


def bench_dbscan(threads, repeat, memory):
    """One row per function and d: index build + run over each tree, side by
    side (runs interleaved, best of `repeat`), beside scikit-learn."""
    import numpy as np

    print(f"DBSCAN, n = {DBSCAN_N}, 3 % noise, min_points 10, eps for a mean of 30 neighbours, {threads} threads; "
          f"scikit-learn n_jobs = {threads}; seconds of index build + run")
    print(f"  {'function':<16} {'d':>2} {'kd s':>7} {'vp s':>7} {'cover s':>7} {'vp/kd':>6} {'cover/kd':>8} "
          f"{'sklearn s':>9} {'kd/sk':>6}" + (f" {'kd MiB':>7} {'vp MiB':>7} {'cover MiB':>9} {'sk MiB':>7}" if memory else ""))
    for d in (2, 8):
        X = clustered(DBSCAN_N, d)
        eps = eps_for_mean_neighbours(X)
        sk_time, (_, _, sk_labels) = best_of(lambda: dbscan_run("sklearn", None, X, eps, threads), repeat)
        sk_mem = peak_mib("sklearn", "kd_tree", d, eps, threads) if memory else 0
        print(f"  d = {d}: eps {eps:.6g}, scikit-learn {sk_time:.3f} s", flush=True)
        for impl in ("dbscan", "parallel_dbscan"):
            total = dict.fromkeys(KINDS, float("inf"))
            for _ in range(repeat):
                for kind in KINDS:
                    built, ran, labels = dbscan_run(impl, kind, X, eps, threads)
                    total[kind] = min(total[kind], built + ran)
                    if impl == "dbscan":
                        assert np.array_equal(labels, sk_labels), "labels differ from scikit-learn"
            kd, vp, cover = (total[k] for k in KINDS)
            line = (f"  {impl:<16} {d:>2} {kd:>7.3f} {vp:>7.3f} {cover:>7.3f} {vp / kd:>6.2f} {cover / kd:>8.2f} "
                    f"{sk_time:>9.3f} {kd / sk_time:>6.2f}")
            if memory:
                line += "".join(f" {peak_mib(impl, kind, d, eps, threads):>{w}.1f}"
                                for kind, w in zip(KINDS, (7, 7, 9))) + f" {sk_mem:>7.1f}"
            print(line, flush=True)


def bench_optics(repeat):
    import numpy as np
    from sklearn.cluster import OPTICS, cluster_optics_xi

    from revuvu import _vesk

    print("OPTICS, n = 20000, min_points 10; scikit-learn with its default n_jobs")
    print(f"  {'index':<10} {'d':>2} {'max_eps':>9} {'build s':>8} {'run s':>7} {'sklearn s':>9} {'ratio+build':>11}")
    for d in (2, 8):
        X = blobs(20_000, d)
        for eps in (3 * median_kth_distance(X, 10), np.inf):
            sk_time, sk = best_of(lambda: OPTICS(min_samples=10, max_eps=eps).fit(X), repeat)
            for kind in KINDS:
                t_build, index = best_of(lambda: getattr(_vesk, f"build_{kind}_f64")(X), repeat)
                t_run, ours = best_of(lambda: _vesk.optics_f64(X, eps, 10, "euclidean", index=index), repeat)
                assert np.array_equal(ours.ordering(), sk.ordering_), "ordering differs from scikit-learn"
                print(f"  {kind:<10} {d:>2} {eps:>9.3f} {t_build:>8.3f} {t_run:>7.3f} {sk_time:>9.3f} "
                      f"{(t_build + t_run) / sk_time:>11.3f}", flush=True)
            reach, pred, order = ours.reachability(), ours.predecessor(), ours.ordering()
            t_xi, _ = best_of(lambda: ours.extract_xi(0.05, 10), repeat)
            t_skxi, _ = best_of(lambda: cluster_optics_xi(reachability=reach, predecessor=pred, ordering=order,
                                                          min_samples=10, xi=0.05), repeat)
            print(f"  extract_xi {d:>2} {eps:>9.3f} ours {t_xi * 1e3:.2f} ms, cluster_optics_xi "
                  f"{t_skxi * 1e3:.2f} ms, ratio {t_xi / t_skxi:.3f}", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--memory", action="store_true")
    ap.add_argument("--only", choices=("dbscan", "optics"))
    ap.add_argument("--child", nargs=5)
    args = ap.parse_args()
    if args.child:
        impl, kind, d, eps, threads = args.child
        return child(impl, kind, int(d), float(eps), int(threads))
    if args.threads is None:
        rest = [f"--repeat={args.repeat}"] + (["--memory"] if args.memory else []) + \
            ([f"--only={args.only}"] if args.only else [])
        return at_each_thread_count(os.path.abspath(__file__), rest)
    # Both sides' pools take their size from the environment.
    os.environ["SARNU_NUM_THREADS"] = str(args.threads)
    os.environ["OMP_NUM_THREADS"] = str(args.threads)
    if args.only != "optics":
        bench_dbscan(args.threads, args.repeat, args.memory)
    if args.only != "dbscan":
        bench_optics(args.repeat)


if __name__ == "__main__":
    main()
