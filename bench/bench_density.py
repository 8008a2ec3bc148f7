"""dbscan / parallel_dbscan / optics (float64) beside scikit-learn, on blob
data, with the same thread count on both sides.

- dbscan beside DBSCAN(algorithm="kd_tree", n_jobs=1), parallel_dbscan
  beside DBSCAN(n_jobs=threads): n = 200,000, d = 2 and 8, min_points 10,
  eps the median 20th-neighbour distance; our k-d, vantage-point and cover
  trees, the ratio with the index build (the fair one: scikit-learn builds
  its tree inside fit) and without it. Peak memory of each run in a fresh
  subprocess (--memory).
- optics beside OPTICS(min_samples=10, max_eps=...) with its default
  n_jobs: n = 20,000, d = 2 and 8, max_eps three times the median
  10th-neighbour distance and +inf; extract_xi beside cluster_optics_xi on
  the same ordering.

Times: one run each side (scikit-learn's take many seconds), best of
--repeat. Ratios are ours / scikit-learn (below 1: we are faster).

    python bench/bench_density.py [--threads N] [--repeat R] [--memory] [--only dbscan|optics]
"""

import argparse
import os
import time

from common import best_of, child_peak, forget_peak, proc_status

KINDS = ("kd_tree", "vp_tree", "cover_tree")


def blobs(n, d, seed=0):
    import numpy as np

    rng = np.random.default_rng(seed)
    centres = rng.uniform(-10, 10, size=(20, d))
    return centres[rng.integers(0, 20, n)] + rng.normal(size=(n, d))


def median_kth_distance(X, k):
    import numpy as np
    from sklearn.neighbors import NearestNeighbors

    sample = X[np.random.default_rng(1).choice(len(X), min(len(X), 5000), replace=False)]
    return float(np.median(NearestNeighbors(n_neighbors=k).fit(X).kneighbors(sample)[0][:, -1]))


def dbscan_run(impl, kind, X, eps, threads):
    """(build seconds, clustering seconds, labels) of one run."""
    from sklearn.cluster import DBSCAN

    from revuvu import _vesk

    if impl.startswith("sklearn"):
        jobs = 1 if impl == "sklearn1" else threads
        t = time.perf_counter()
        labels = DBSCAN(eps=eps, min_samples=10, algorithm="kd_tree", n_jobs=jobs).fit(X).labels_
        return 0.0, time.perf_counter() - t, labels
    t = time.perf_counter()
    index = getattr(_vesk, f"build_{kind}_f64")(X)
    built = time.perf_counter() - t
    fn = _vesk.dbscan_f64 if impl == "dbscan" else _vesk.parallel_dbscan_f64
    t = time.perf_counter()
    labels = fn(X, eps, 10, "euclidean", index=index)
    return built, time.perf_counter() - t, labels


def child(impl, kind, n, d, threads):
    X = blobs(n, d)
    eps = median_kth_distance(X, 20)
    forget_peak()  # forget the peak of making the data
    dbscan_run(impl, kind, X, eps, threads)
    print(proc_status("VmHWM"))


def peak_mib(impl, kind, n, d, threads):
    return child_peak(__file__, [impl, kind, n, d, threads]) / 2**20


def bench_dbscan(threads, repeat, memory):
    import numpy as np

    print(f"DBSCAN, n = 200000, min_points 10, eps = median 20th-neighbour distance, {threads} threads")
    print(f"  {'function':<16} {'index':<10} {'d':>2} {'build s':>8} {'run s':>7} {'sklearn s':>9} "
          f"{'ratio+build':>11} {'ratio':>6}" + (f" {'ours MiB':>8} {'sk MiB':>7}" if memory else ""))
    for d in (2, 8):
        X = blobs(200_000, d)
        eps = median_kth_distance(X, 20)
        for impl, peer in (("dbscan", "sklearn1"), ("parallel_dbscan", "sklearnN")):
            sk_time, (_, _, sk_labels) = best_of(lambda: dbscan_run(peer, None, X, eps, threads), repeat)
            sk_mem = peak_mib(peer, "kd_tree", 200_000, d, threads) if memory else 0
            for kind in KINDS:
                best_build, best_run = float("inf"), float("inf")
                for _ in range(repeat):
                    built, ran, labels = dbscan_run(impl, kind, X, eps, threads)
                    best_build, best_run = min(best_build, built), min(best_run, ran)
                if impl == "dbscan":
                    assert np.array_equal(labels, sk_labels), "labels differ from scikit-learn"
                line = (f"  {impl:<16} {kind:<10} {d:>2} {best_build:>8.3f} {best_run:>7.3f} {sk_time:>9.3f} "
                        f"{(best_build + best_run) / sk_time:>11.2f} {best_run / sk_time:>6.2f}")
                if memory:
                    line += f" {peak_mib(impl, kind, 200_000, d, threads):>8.1f} {sk_mem:>7.1f}"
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
    ap.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--memory", action="store_true")
    ap.add_argument("--only", choices=("dbscan", "optics"))
    ap.add_argument("--child", nargs=5)
    args = ap.parse_args()
    if args.child:
        impl, kind, n, d, threads = args.child
        return child(impl, kind, int(n), int(d), int(threads))
    # Both sides' pools take their size from the environment.
    os.environ["SARNU_NUM_THREADS"] = str(args.threads)
    os.environ["OMP_NUM_THREADS"] = str(args.threads)
    if args.only != "optics":
        bench_dbscan(args.threads, args.repeat, args.memory)
    if args.only != "dbscan":
        bench_optics(args.repeat)


if __name__ == "__main__":
    main()
