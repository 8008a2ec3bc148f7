"""lloyd_f64 / lloyd_f32 beside scikit-learn's Lloyd KMeans.

Both get the same data, the same initial centres, tol 0 and the same number
of assignment passes over the data (scikit-learn makes one pass more than
its max_iter, to label the points against the final centres; ours counts
its first assignment as iteration 1), on the same number of threads: 1, 2
and all unless --threads is given, each count in its own process.

Times: both in this process, alternating, best of --repeat.
Peak memory: each run again in a fresh subprocess that makes the same data,
resets its peak-RSS counter and reports VmHWM after the run, so the figure
holds the data plus what the run itself needed.

    python bench/bench_kmeans.py [--threads N] [--passes P] [--repeat R]
"""

import argparse
import os
import time

from common import at_each_thread_count, child_peak, forget_peak, proc_status
from common import gaussian_blobs as make_data

CASES = [(1_000_000, 2, 16), (200_000, 16, 64), (200_000, 64, 64)]




def run(impl, data, init, passes):
    """One clustering; returns (seconds, assignment passes, inertia)."""
    import numpy as np
    from sklearn.cluster import KMeans

    from revuvu import _vesk

    k = init.shape[0]
    if impl == "ours":
        fn = _vesk.lloyd_f64 if data.dtype == np.float64 else _vesk.lloyd_f32
        params = _vesk.KMeansParams(k, max_iter=passes, tol=0.0, init=init)
        t = time.perf_counter()
        _, _, n_iter, inertia, _ = fn(data, params)
        return time.perf_counter() - t, n_iter, inertia
    km = KMeans(n_clusters=k, init=init, n_init=1, algorithm="lloyd", tol=0.0, max_iter=passes - 1)
    t = time.perf_counter()
    km.fit(data)
    return time.perf_counter() - t, km.n_iter_ + 1, km.inertia_


def child(impl, dtype, n, d, k, passes, threads):
    """Subprocess: the peak resident memory of one run."""
    import sklearn.cluster  # noqa: F401
    from threadpoolctl import threadpool_limits

    data, init = make_data(n, d, k, dtype)
    forget_peak()  # forget the peak of making the data
    with threadpool_limits(limits=threads):
        run(impl, data, init, passes)
    print(proc_status("VmHWM"))


def peak_memory(impl, dtype, n, d, k, passes, threads):
    return child_peak(__file__, [impl, dtype, n, d, k, passes, threads], SARNU_NUM_THREADS=str(threads),
                      OMP_NUM_THREADS=str(threads))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, help="one thread count (default: 1, 2 and all, each in its own process)")
    ap.add_argument("--passes", type=int, default=21)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--child", nargs=7)
    args = ap.parse_args()
    if args.child:
        impl, dtype, n, d, k, passes, threads = args.child
        return child(impl, dtype, int(n), int(d), int(k), int(passes), int(threads))
    if args.threads is None:
        return at_each_thread_count(__file__, ["--passes", str(args.passes), "--repeat", str(args.repeat)])

    # Both pools take their size from the environment; scikit-learn's
    # OpenMP runtime must be loaded before threadpool_limits can reach it.
    os.environ["SARNU_NUM_THREADS"] = str(args.threads)
    os.environ["OMP_NUM_THREADS"] = str(args.threads)
    import sklearn.cluster  # noqa: F401
    from threadpoolctl import threadpool_info, threadpool_limits

    from revuvu import _vesk

    print(f"threads={args.threads} assignment passes={args.passes} best of {args.repeat}")
    print(f"{'function':<10} {'n':>7} {'d':>3} {'k':>3} {'ours s':>8} {'sklearn s':>9} {'time ratio':>10} "
          f"{'ours MiB':>8} {'sk MiB':>7} {'peak ratio':>10}")
    with threadpool_limits(limits=args.threads):
        assert _vesk.get_sarnu_parallelism() == args.threads
        assert all(p["num_threads"] == args.threads for p in threadpool_info() if p["internal_api"] == "openmp")
        for dtype, name in (("float64", "lloyd_f64"), ("float32", "lloyd_f32")):
            for n, d, k in CASES:
                data, init = make_data(n, d, k, dtype)
                best = {"ours": float("inf"), "sklearn": float("inf")}
                for _ in range(args.repeat):
                    for impl in best:
                        seconds, passes, _ = run(impl, data, init, args.passes)
                        assert passes == args.passes, (impl, passes)
                        best[impl] = min(best[impl], seconds)
                mem = {impl: peak_memory(impl, dtype, n, d, k, args.passes, args.threads) for impl in best}
                mib = 1024 * 1024
                print(f"{name:<10} {n:>7} {d:>3} {k:>3} {best['ours']:>8.3f} {best['sklearn']:>9.3f} "
                      f"{best['ours'] / best['sklearn']:>10.2f} {mem['ours'] / mib:>8.1f} {mem['sklearn'] / mib:>7.1f} "
                      f"{mem['ours'] / mem['sklearn']:>10.2f}")


if __name__ == "__main__":
    main()
