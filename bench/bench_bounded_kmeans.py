"""The bound-accelerated k-means (elkan, simp_elkan, hamerly, simp_hamerly,
exponion, shallot) beside our lloyd and beside scikit-learn's
KMeans(algorithm="elkan").

All get the same blob data, the same initial centres (the first k rows) and
tol 0, and run to convergence (no label changes), on the same number of
threads (1, 2 and all unless --threads is given, each count in its own
process). Times: all in this process, alternating, best of --repeat; the
ratio is ours / scikit-learn's Elkan. Distance counts (point-to-centre
distances after the first assignment, which computes all n * k) come from
one extra run of each through the test module; Lloyd computes n * k per
pass.

Then two cases of fixed passes, every form beside our lloyd (its ratio the
cost or gain of the bounds) and beside scikit-learn's Lloyd for the same
passes:
- data without structure, where no bound prunes (n = 20,000 standard
  normal rows, d = 256, k = 256 from the first rows, 6 passes);
- low d, where a distance costs little and the bounds must beat Lloyd with
  cheap steps (n = 1,000,000, d = 2, k = 16: points around 2k normal
  centres, k of them chosen at random as the start, 21 passes).

    python bench/bench_bounded_kmeans.py [--threads N] [--repeat R] [--dtype float64|float32]
                                         [--unstructured | --low-d]
"""

import argparse
import os
import time

from common import at_each_thread_count

CASES = [(200_000, 8, 100), (200_000, 64, 400), (20_000, 256, 256)]
OURS = ["lloyd", "elkan", "simp_elkan", "hamerly", "simp_hamerly", "exponion", "shallot"]


def make_data(n, d, k, dtype):
    from sklearn.datasets import make_blobs

    data, _ = make_blobs(n_samples=n, n_features=d, centers=k, cluster_std=2.0, center_box=(-20, 20),
                         random_state=0)
    data = data.astype(dtype)
    return data, data[:k].copy()


def run(impl, data, init):
    """One clustering to convergence; returns (seconds, n_iter, labels)."""
    from sklearn.cluster import KMeans

    from revuvu import _vesk

    k = init.shape[0]
    if impl == "sklearn":
        km = KMeans(n_clusters=k, init=init, n_init=1, algorithm="elkan", tol=0.0, max_iter=1000)
        t = time.perf_counter()
        km.fit(data)
        return time.perf_counter() - t, km.n_iter_, km.labels_
    suffix = "_f64" if data.dtype.name == "float64" else "_f32"
    fn = getattr(_vesk, impl + suffix)
    params = _vesk.KMeansParams(k, max_iter=1000, tol=0.0, init=init)
    t = time.perf_counter()
    _, labels, n_iter, _, _ = fn(data, params)
    return time.perf_counter() - t, n_iter, labels


def distance_count(impl, data, init, n_iter):
    from revuvu import _vesk_testing

    n, k = data.shape[0], init.shape[0]
    if impl == "lloyd":
        return n * k * n_iter
    _, computed, _ = _vesk_testing.bounded_kmeans_trace(impl, data, init, k, 1000)
    return n * k + computed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, help="one thread count (default: 1, 2 and all, each in its own process)")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dtype", default="float64")
    only = ap.add_mutually_exclusive_group()
    only.add_argument("--unstructured", action="store_true", help="only the data without structure")
    only.add_argument("--low-d", action="store_true", help="only the low-d case")
    args = ap.parse_args()
    if args.threads is None:
        extra = ["--unstructured"] if args.unstructured else ["--low-d"] if args.low_d else []
        return at_each_thread_count(__file__, ["--repeat", str(args.repeat), "--dtype", args.dtype, *extra])

    # Both pools take their size from the environment; scikit-learn's
    # OpenMP runtime must be loaded before threadpool_limits can reach it.
    os.environ["SARNU_NUM_THREADS"] = str(args.threads)
    os.environ["OMP_NUM_THREADS"] = str(args.threads)
    import numpy as np
    import sklearn.cluster  # noqa: F401
    from threadpoolctl import threadpool_info, threadpool_limits

    from revuvu import _vesk

    print(f"threads={args.threads} dtype={args.dtype} best of {args.repeat}; ratio = time / scikit-learn elkan")
    with threadpool_limits(limits=args.threads):
        assert _vesk.get_sarnu_parallelism() == args.threads
        assert all(p["num_threads"] == args.threads for p in threadpool_info() if p["internal_api"] == "openmp")
        for n, d, k in [] if args.unstructured or args.low_d else CASES:
            data, init = make_data(n, d, k, args.dtype)
            impls = OURS + ["sklearn"]
            best = {impl: float("inf") for impl in impls}
            iters, labels = {}, {}
            for _ in range(args.repeat):
                for impl in impls:
                    seconds, iters[impl], labels[impl] = run(impl, data, init)
                    best[impl] = min(best[impl], seconds)
            print(f"\nn={n} d={d} k={k}: scikit-learn elkan {best['sklearn']:.3f} s, {iters['sklearn']} iterations")
            print(f"{'function':<13} {'seconds':>8} {'ratio':>6} {'n_iter':>6} {'distances':>13} {'per n*k':>8} "
                  f"{'same labels as lloyd':>21}")
            for impl in OURS:
                count = distance_count(impl, data, init, iters[impl])
                same = bool(np.array_equal(labels[impl], labels["lloyd"]))
                print(f"{impl:<13} {best[impl]:>8.3f} {best[impl] / best['sklearn']:>6.2f} {iters[impl]:>6} "
                      f"{count:>13,} {count / (n * k):>8.2f} {str(same):>21}")
            ours_best = min(best[impl] for impl in OURS)
            print(f"best of ours / scikit-learn elkan: {ours_best / best['sklearn']:.2f}")
        if not args.low_d:
            unstructured(args)
        if not args.unstructured:
            low_d(args)


def unstructured(args):
    """Fixed passes on data no bound can prune."""
    import numpy as np

    n, d, k = 20_000, 256, 256
    data = np.random.default_rng(0).standard_normal((n, d)).astype(args.dtype)
    fixed_passes("no structure", data, data[:k].copy(), 6, args)


def low_d(args):
    """Fixed passes at d = 2, where Lloyd's distances are cheap."""
    import numpy as np

    n, d, k = 1_000_000, 2, 16
    rng = np.random.default_rng(0)
    centres = rng.normal(scale=3 / np.sqrt(2 * d), size=(2 * k, d))
    data = (centres[rng.integers(0, 2 * k, n)] + rng.normal(size=(n, d))).astype(args.dtype)
    init = data[np.random.default_rng(1).choice(n, k, replace=False)].copy()
    fixed_passes("low d", data, init, 21, args)


def fixed_passes(name, data, init, passes, args):
    """Every form and scikit-learn's Lloyd for `passes` passes (the first
    assignment counting as one), alternating, best of --repeat."""
    from sklearn.cluster import KMeans

    from revuvu import _vesk

    (n, d), k = data.shape, init.shape[0]
    suffix = "_f64" if args.dtype == "float64" else "_f32"
    params = _vesk.KMeansParams(k, max_iter=passes, tol=0.0, init=init)
    best = {impl: float("inf") for impl in OURS + ["sklearn"]}
    for _ in range(args.repeat):
        for impl in OURS:
            t = time.perf_counter()
            getattr(_vesk, impl + suffix)(data, params)
            best[impl] = min(best[impl], time.perf_counter() - t)
        km = KMeans(n_clusters=k, init=init, n_init=1, algorithm="lloyd", tol=0.0, max_iter=passes - 1)
        t = time.perf_counter()
        km.fit(data)
        best["sklearn"] = min(best["sklearn"], time.perf_counter() - t)
    print(f"\n{name}: n={n} d={d} k={k}, {passes} passes: lloyd {best['lloyd']:.3f} s, "
          f"scikit-learn lloyd {best['sklearn']:.3f} s")
    print(f"{'function':<13} {'seconds':>8} {'/ lloyd':>8} {'/ sklearn':>10}")
    for impl in OURS:
        print(f"{impl:<13} {best[impl]:>8.3f} {best[impl] / best['lloyd']:>8.2f} {best[impl] / best['sklearn']:>10.2f}")


if __name__ == "__main__":
    main()
